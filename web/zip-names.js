// zip-names.js - the names of the ZIP's entries, made from the paths of dropped files.
//
// A folder's name comes from the computer it was dropped from and may hold anything that system
// allows: "..", "C:", backslashes, control characters. Unpacked on Windows, an entry named
// "..\..\x.png" or "C:\x.png" can land outside the folder it is unpacked into, so each entry is a
// relative path of plain names, whatever the dropped names were:
//   - the path is split at "/"; empty parts and "." are dropped (they name no folder);
//   - in each part, control characters and \ : * ? " < > | become "_";
//   - dots and spaces at the end of a part become "_" (Windows drops them, so "a." would be "a"),
//     which also turns ".." into "__";
//   - a part that Windows keeps for a device (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with any
//     extension) gets "_" in front.
// Names that the rules make alike, or that differ only in letter case, are told apart by the
// caller (zipEntryNames).

const kNotInName = /[\u0000-\u001f\u007f\\:*?"<>|]/g;
const kDevice = /^(con|prn|aux|nul|com[1-9]|lpt[1-9])(\.|$)/i;

function plainName(part) {
  const name = part.replace(kNotInName, '_').replace(/[. ]+$/, (end) => '_'.repeat(end.length));
  return kDevice.test(name) ? `_${name}` : name;
}

// The relative path of plain names for `path` ("/"-separated, as the page keeps it).
export function safeZipPath(path) {
  const parts = path
    .split('/')
    .filter((part) => part !== '' && part !== '.')
    .map(plainName);
  return parts.length ? parts.join('/') : '_';
}

// The entry names for `paths`, in order, each a safe path with the extension `extension` in place
// of the last part's one; a name already taken, in any letter case, gets " (2)", " (3)"...
export function zipEntryNames(paths, extension) {
  const taken = new Set();
  return paths.map((path) => {
    const safe = safeZipPath(path);
    const last = safe.slice(safe.lastIndexOf('/') + 1);
    const dot = last.lastIndexOf('.');
    const base = dot > 0 ? safe.slice(0, safe.length - last.length + dot) : safe;
    let name = `${base}${extension}`;
    for (let n = 2; taken.has(name.toLowerCase()); ++n) name = `${base} (${n})${extension}`;
    taken.add(name.toLowerCase());
    return name;
  });
}
