// zip-names.test.mjs - the ZIP's entry names made from hostile dropped names, in Node.
//
//   node --test tests/web/zip-names.test.mjs
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { safeZipPath, zipEntryNames } from '../../web/zip-names.js';

test('every path becomes a relative path of plain names', () => {
  const cases = [
    ['album/2019/photo.rbm', 'album/2019/photo.rbm'],
    ['/top/photo.rbm', 'top/photo.rbm'],
    ['a//./b/photo.rbm', 'a/b/photo.rbm'],
    ['../../evil.rbm', '__/__/evil.rbm'],
    ['album/../../x.rbm', 'album/__/__/x.rbm'],
    ['...', '___'],
    ['..\\..\\evil.rbm', '.._.._evil.rbm'],
    ['C:\\Windows\\x.rbm', 'C__Windows_x.rbm'],
    ['C:/x.rbm', 'C_/x.rbm'],
    ['\\\\server\\share\\x.rbm', '__server_share_x.rbm'],
    ['tab\there/bell\u0007/del\u007f.rbm', 'tab_here/bell_/del_.rbm'],
    ['what?/<a>|"b"*.rbm', 'what_/_a___b__.rbm'],
    ['trailing dot./space /x.rbm', 'trailing dot_/space_/x.rbm'],
    ['CON/nul.rbm/Com1.txt/lpt9', '_CON/_nul.rbm/_Com1.txt/_lpt9'],
    ['CONSOLE/com10.rbm', 'CONSOLE/com10.rbm'],
    ['写真/２０１９/画像.rbm', '写真/２０１９/画像.rbm'],
    ['', '_'],
    ['/', '_'],
  ];
  for (const [path, expected] of cases) {
    const safe = safeZipPath(path);
    assert.equal(safe, expected, path);
    for (const part of safe.split('/')) {
      assert.ok(part !== '' && !/^\.+$/.test(part), `${path}: plain part ${part}`);
      assert.doesNotMatch(part, /[\u0000-\u001f\u007f\\:]/, path);
    }
  }
});

test('entries that the rules or letter case make alike are told apart, in order', () => {
  assert.deepEqual(
    zipEntryNames(
      ['a/x.rbm', 'A/X.RBM', 'a:b.rbm', 'a_b.rbm', 'a/x.rbm', '../x.rbm', '__/x.rbm', 'noext'],
      '.png',
    ),
    [
      'a/x.png',
      'A/X (2).png',
      'a_b.png',
      'a_b (2).png',
      'a/x (3).png',
      '__/x.png',
      '__/x (2).png',
      'noext.png',
    ],
  );
});
