"""Converts archives of RBM pictures to BMP or PNG files on a Dask cluster.

    python3 -m rbm.convert [--workers N | --scheduler ADDRESS] [-f png|bmp] [-o DIR] SOURCE...

A SOURCE is a file, a folder (its *.rbm files, in every subfolder, the tree mirrored into DIR) or
@LIST, a file that names one SOURCE a line. Each output is named after its source with the
extension .bmp or .png and written next to it, or into DIR. One JSON line a file goes to standard
output, as `rbm2bmp --json` prints it:

    {"source":"a/b.rbm","output":"out/b.png","status":"converted","reason":null,"width":640,
     "height":480,"bytes":91022}

status is converted, skipped (the output exists and is kept; --overwrite replaces it) or failed,
and reason says why. The exit status is 1 when any file failed, 2 for a usage error.

Files go to the workers in batches (one task per file would swamp the scheduler with an archive
of millions), and only a few batches a worker wait at once, so that the scheduler's memory does
not grow with the archive; the client keeps each output's name, to find two sources that would
write one output (a few hundred bytes a file). An output is written whole as a file without a name (O_TMPFILE), or
where the file system has none under a hidden temporary name, and only then given its name: a
worker that dies leaves no half-written output (a temporary file it leaves is removed by the
next batch that writes that output), Dask gives its batch to another worker, and a second run
skips every output that exists. Two runs at once over the same outputs are not supported.

The same from Python:

    >>> from rbm.convert import convert
    >>> for record in convert(["archive/"], "converted/", "png", workers=4):
    ...     print(record["status"], record["source"])

By default a LocalCluster of worker processes, one a processor, runs on this machine; any running
cluster is used through its scheduler's address, or a dask.distributed Client passed in. Its
workers need this package (`pip install rbmconv`) and must see the sources and DIR at the same
paths.
"""
from __future__ import annotations

import argparse
import itertools
import json
import os
import re
import secrets
import signal
import sys
import threading
from typing import Dict, Iterable, Iterator, List, Optional, Sequence, Tuple, Union

import rbm

FORMATS = ("bmp", "png")
HEADER_BYTES = 10
DEFAULT_BATCH_FILES = 32
# Batches given out at once for each worker thread: one running, the rest ready to start.
BATCHES_AHEAD = 2
# A temporary file is named .NAME.TOKEN.rbmconv-part beside its output NAME; TOKEN is random, so
# that two writers of one output (a worker Dask thought lost, still running) never share one.
TEMPORARY_SUFFIX = ".rbmconv-part"
TEMPORARY_TOKEN_CHARACTERS = 12

Job = Tuple[str, str]  # source, output
Record = Dict[str, object]


def _record(source: str, output: Optional[str], status: str, reason: Optional[str] = None,
            size: Optional[Tuple[int, int]] = None, written: int = 0) -> Record:
    return {"source": source, "output": output, "status": status, "reason": reason,
            "width": size[0] if size else None, "height": size[1] if size else None,
            "bytes": written}


def _output_name(source: str, format_name: str) -> str:
    """The source's file name with its last extension replaced, as rbm2bmp names its outputs."""
    stem, _extension = os.path.splitext(os.path.basename(source))
    return stem + "." + format_name


def _unreadable(error: OSError, what: str = "") -> Record:
    return _record(error.filename, None, "failed", f"cannot read{what}: {_os_reason(error)}")


def jobs_of(sources: Iterable[str], output_dir: Optional[str],
            format_name: str) -> Iterator[Union[Job, Record]]:
    """(source, output) for every file the sources name, in order, folders walked as they come.

    A folder or a list that cannot be read gives the record of its failure instead. A list's
    lines are read as they are needed, each a file or a folder (not another list).
    """
    for source in sources:
        if source.startswith("@"):
            yield from _list_jobs(source[1:], output_dir, format_name)
        else:
            yield from _path_jobs(source, output_dir, format_name)


def _list_jobs(listing: str, output_dir: Optional[str],
               format_name: str) -> Iterator[Union[Job, Record]]:
    try:
        f = open(listing, "rb")
    except OSError as error:
        yield _unreadable(error)
        return
    with f:
        for line in f:
            path = os.fsdecode(line.rstrip(b"\r\n"))
            if path:
                yield from _path_jobs(path, output_dir, format_name)


def _path_jobs(path: str, output_dir: Optional[str],
               format_name: str) -> Iterator[Union[Job, Record]]:
    if os.path.isdir(path):
        yield from _folder_jobs(path, output_dir, format_name)
    else:
        folder = output_dir if output_dir is not None else os.path.dirname(path)
        yield path, os.path.join(folder, _output_name(path, format_name))


def _folder_jobs(top: str, output_dir: Optional[str],
                 format_name: str) -> Iterator[Union[Job, Record]]:
    # Sorted, so that two runs give out the files in the same order. Links to folders are not
    # followed, as rbm2bmp -r does not follow them: a loop of links would never end.
    failures: List[OSError] = []
    for folder, subfolders, files in os.walk(top, onerror=failures.append):
        while failures:
            yield _unreadable(failures.pop(0), " the folder")
        subfolders.sort()
        mirrored = folder if output_dir is None else os.path.join(
            output_dir, os.path.relpath(folder, top))
        for name in sorted(files):
            if name.lower().endswith(".rbm"):
                yield (os.path.join(folder, name),
                       os.path.normpath(os.path.join(mirrored, _output_name(name, format_name))))
    while failures:
        yield _unreadable(failures.pop(0), " the folder")


def remove_leftovers(outputs: Iterable[str]) -> None:
    """Removes the temporary files that a killed process left while it wrote any of `outputs`.

    One look at each folder: the files of an archive share a few folders.
    """
    names_by_folder: Dict[str, set] = {}
    for output in outputs:
        folder, name = os.path.split(output)
        names_by_folder.setdefault(folder or ".", set()).add(name)
    tail = 1 + TEMPORARY_TOKEN_CHARACTERS + len(TEMPORARY_SUFFIX)  # ".0123456789ab.rbmconv-part"
    for folder, names in names_by_folder.items():
        try:
            entries = os.listdir(folder)
        except OSError:
            continue  # not made yet, or not readable: writing there will say so
        for entry in entries:
            if (entry.startswith(".") and entry.endswith(TEMPORARY_SUFFIX)
                    and entry[1:-tail] in names):
                try:
                    os.unlink(os.path.join(folder, entry))
                except FileNotFoundError:
                    pass  # another worker took it away first


def _write_all(fd: int, data: bytes) -> None:
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


def write_whole(path: str, data: bytes, replace: bool) -> bool:
    """Writes `data` as the file `path`, which appears only once it is whole.

    With replace, an existing file is replaced in one step; without it, it is kept and False
    returned. Where the file system has files without a name (O_TMPFILE), nothing is left behind
    even when the process is killed (but for the instant between the link and the rename of a
    replacement); elsewhere a named temporary file beside `path` may be, which
    remove_leftovers() takes away.
    """
    folder_path, name = os.path.split(path)
    folder = os.open(folder_path or ".", os.O_RDONLY | os.O_DIRECTORY)
    try:
        return _write_in_folder(folder, name, data, replace)
    finally:
        os.close(folder)


def _write_in_folder(folder: int, name: str, data: bytes, replace: bool) -> bool:
    anonymous = getattr(os, "O_TMPFILE", 0)
    fd = -1
    if anonymous:
        try:
            fd = os.open(".", anonymous | os.O_WRONLY, 0o666, dir_fd=folder)
        except OSError:
            pass  # not on this file system: a named temporary file it is
    if fd >= 0:
        # Linked as /proc names it: linkat with AT_SYMLINK_FOLLOW, which a dst_dir_fd asks for.
        try:
            _write_all(fd, data)
            whole = f"/proc/self/fd/{fd}"
            if not replace:
                try:
                    os.link(whole, name, dst_dir_fd=folder, follow_symlinks=True)
                except FileExistsError:
                    return False
                return True
            temporary = _temporary_name(name)
            os.link(whole, temporary, dst_dir_fd=folder, follow_symlinks=True)
        finally:
            os.close(fd)
    else:
        temporary = _temporary_name(name)
        fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666, dir_fd=folder)
        try:
            _write_all(fd, data)
        except BaseException:
            os.unlink(temporary, dir_fd=folder)
            raise
        finally:
            os.close(fd)
        if not replace:
            try:
                os.link(temporary, name, src_dir_fd=folder, dst_dir_fd=folder)
            except FileExistsError:
                return False
            finally:
                os.unlink(temporary, dir_fd=folder)
            return True
    try:
        os.replace(temporary, name, src_dir_fd=folder, dst_dir_fd=folder)
    except BaseException:
        os.unlink(temporary, dir_fd=folder)
        raise
    return True


def _temporary_name(name: str) -> str:
    return "." + name + "." + secrets.token_hex(TEMPORARY_TOKEN_CHARACTERS // 2) + TEMPORARY_SUFFIX


def _same_file(source: str, output: str) -> bool:
    try:
        return os.path.samefile(source, output)
    except OSError:
        return False


def _os_reason(error: OSError) -> str:
    return error.strerror or str(error)


def convert_file(source: str, output: str, format_name: str = "bmp",
                 level: int = rbm.DEFAULT_PNG_LEVEL,
                 overwrite: bool = False,
                 max_pixels: Optional[int] = rbm.DEFAULT_MAX_PIXELS) -> Record:
    """Converts one file; the record says how it went. Raises nothing for a file that fails."""
    if _same_file(source, output):
        return _record(source, output, "failed", "its output " + output + " is this file itself")
    if not overwrite and os.path.lexists(output):
        return _record(source, output, "skipped", output + " already exists")
    try:
        with open(source, "rb") as f:
            data = f.read()
    except OSError as error:
        return _record(source, output, "failed", "cannot read: " + _os_reason(error))
    if len(data) < HEADER_BYTES:
        count = f"{len(data)} byte" + ("" if len(data) == 1 else "s")
        return _record(source, output, "failed",
                       f"shorter than the {HEADER_BYTES}-byte RBM header ({count})")
    size = rbm.read_size(data)
    try:
        if format_name == "png":
            encoded = rbm.to_png(data, level, max_pixels=max_pixels)
        else:
            encoded = rbm.to_bmp(data, max_pixels=max_pixels)
    except rbm.Error as error:
        return _record(source, output, "failed", str(error), size)
    try:
        os.makedirs(os.path.dirname(output) or ".", exist_ok=True)
        if not write_whole(output, encoded, replace=overwrite):
            return _record(source, output, "skipped", output + " already exists", size)
    except OSError as error:
        return _record(source, output, "failed", f"cannot write {output}: {_os_reason(error)}",
                       size)
    return _record(source, output, "converted", None, size, len(encoded))


def convert_batch(jobs: Sequence[Tuple[str, str]], format_name: str, level: int, overwrite: bool,
                  max_pixels: Optional[int]) -> List[Record]:
    """One task: the files of a batch, one after the other, on one worker thread."""
    remove_leftovers(output for _source, output in jobs)
    return [convert_file(source, output, format_name, level, overwrite, max_pixels)
            for source, output in jobs]


def _batches(jobs: Iterable[Union[Job, Record]], batch_files: int,
             failed: List[Record]) -> Iterator[List[Job]]:
    """Batches of jobs; failures of the walk, and second jobs for one output, go to `failed`."""
    taken: Dict[str, str] = {}
    batch: List[Job] = []
    for job in jobs:
        if isinstance(job, dict):
            failed.append(job)
            continue
        source, output = job
        key = os.path.abspath(output)
        if key in taken:
            failed.append(_record(source, output, "failed",
                                  "its output " + output + " is also that of " + taken[key]))
            continue
        taken[key] = source
        batch.append((source, output))
        if len(batch) == batch_files:
            yield batch
            batch = []
    if batch:
        yield batch


def convert(sources: Iterable[str], output_dir: Optional[str] = None, format: str = "bmp", *,
            level: int = rbm.DEFAULT_PNG_LEVEL, overwrite: bool = False,
            max_pixels: Optional[int] = rbm.DEFAULT_MAX_PIXELS, workers: Optional[int] = None,
            scheduler: Optional[str] = None, client=None,
            batch_files: int = DEFAULT_BATCH_FILES) -> Iterator[Record]:
    """Converts the files that `sources` name on a Dask cluster; yields a record a file as it ends.

    sources are files, folders and @manifests, as on the command line; format is "bmp" or "png".
    The cluster is `client`'s, or the one at the address `scheduler`, or else a LocalCluster of
    `workers` worker processes (by default one a processor) made for this call and closed when
    the records have all been given out. The records are rbm2bmp --json's objects as dicts.
    """
    if format not in FORMATS:
        raise ValueError(f"format {format!r} is not one of {', '.join(FORMATS)}")
    if sum(x is not None for x in (workers, scheduler, client)) > 1:
        raise ValueError("give at most one of workers, scheduler and client")
    if batch_files < 1:
        raise ValueError("batch_files must be 1 or more")
    return _run(jobs_of(sources, output_dir, format), format, level, overwrite, max_pixels,
                workers, scheduler, client, batch_files)


def _run(jobs, format_name, level, overwrite, max_pixels, workers, scheduler, client,
         batch_files):
    try:
        from dask.distributed import Client, LocalCluster, as_completed
    except ImportError as error:
        raise ImportError("rbm.convert needs Dask: Debian's python3-dask and python3-distributed, "
                          "or pip's rbmconv[convert]") from error

    own_cluster = own_client = None
    if client is None:
        if scheduler is None:
            own_cluster = LocalCluster(n_workers=workers or os.cpu_count() or 1,
                                       threads_per_worker=1, processes=True,
                                       dashboard_address=":0")
            scheduler = own_cluster
        client = own_client = Client(scheduler)
    try:
        failed: List[Record] = []
        batches = _batches(jobs, batch_files, failed)
        ahead = max(1, sum(client.nthreads().values())) * BATCHES_AHEAD
        running = as_completed(with_results=False)
        sent: Dict[object, List[Job]] = {}
        for batch in itertools.islice(batches, ahead):
            future = client.submit(convert_batch, batch, format_name, level, overwrite,
                                   max_pixels, pure=False)
            sent[future] = batch
            running.add(future)
        yield from _take(failed)
        for future in running:
            batch = sent.pop(future)
            for batch_ahead in itertools.islice(batches, 1):
                next_future = client.submit(convert_batch, batch_ahead, format_name, level,
                                            overwrite, max_pixels, pure=False)
                sent[next_future] = batch_ahead
                running.add(next_future)
            yield from _take(failed)
            try:
                yield from future.result()
            except Exception as error:  # the batch's workers died, or it could not run
                for source, output in batch:
                    yield _record(source, output, "failed", f"lost with its batch: {error!r}")
            future.release()
        yield from _take(failed)
    finally:
        if own_client is not None:
            own_client.close()
        if own_cluster is not None:
            own_cluster.close()


def _take(records: List[Record]) -> Iterator[Record]:
    while records:
        yield records.pop(0)


_LONE_SURROGATE = re.compile("[\udc80-\udcff]")


def json_line(record: Record) -> str:
    """The record as rbm2bmp --json prints it: UTF-8, and a byte XX of no character as \\udcXX."""
    text = json.dumps(record, ensure_ascii=False, separators=(",", ":"))
    return _LONE_SURROGATE.sub(lambda match: "\\u%04x" % ord(match.group()), text)


def _arguments(argv: Optional[Sequence[str]]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="python3 -m rbm.convert",
        description="Converts RBM pictures to BMP or PNG files on a Dask cluster, printing one "
                    "JSON line a file.")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--workers", type=int, metavar="N",
                       help="worker processes of a local cluster (default: one a processor)")
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="the scheduler of a running cluster, such as tcp://host:8786")
    parser.add_argument("-f", "--format", choices=FORMATS, default="bmp",
                        help="the format of the outputs (default: bmp)")
    parser.add_argument("--level", type=int, default=rbm.DEFAULT_PNG_LEVEL, metavar="N",
                        help="PNG compression from 1 (fastest) to 12 (smallest); default "
                             f"{rbm.DEFAULT_PNG_LEVEL}, as rbm2bmp's")
    parser.add_argument("-o", "--output-dir", metavar="DIR",
                        help="write the outputs into DIR, folders mirrored below it")
    parser.add_argument("--overwrite", action="store_true",
                        help="replace outputs that exist (by default they are kept and skipped)")
    parser.add_argument("--max-pixels", type=int, default=rbm.DEFAULT_MAX_PIXELS, metavar="N",
                        help="refuse pictures of more pixels, whose memory the header alone asks "
                             f"for (default: {rbm.DEFAULT_MAX_PIXELS}; 0: no limit)")
    parser.add_argument("--batch", type=int, default=DEFAULT_BATCH_FILES, metavar="FILES",
                        help=f"files a task (default: {DEFAULT_BATCH_FILES})")
    parser.add_argument("sources", nargs="+", metavar="SOURCE",
                        help="a file, a folder, or @LIST: a file naming one SOURCE a line")
    arguments = parser.parse_args(argv)
    if arguments.workers is not None and arguments.workers < 1:
        parser.error("--workers must be 1 or more")
    if arguments.batch < 1:
        parser.error("--batch must be 1 or more")
    if not 1 <= arguments.level <= 12:
        parser.error("--level must be 1 to 12")
    if arguments.max_pixels < 0:
        parser.error("--max-pixels must be 0 or more")
    return arguments


# After an interrupt, how long closing the cluster may take before the process ends anyway. An
# interrupt can land inside Dask's own waiting and leave the close hanging; ending then loses
# nothing, since no output is ever named before it is whole.
_CLOSE_AFTER_INTERRUPT_SECONDS = 20


_interrupt_told = threading.Event()


def _tell_interrupted() -> None:
    if not _interrupt_told.is_set():
        _interrupt_told.set()
        print("rbm.convert: interrupted", file=sys.stderr, flush=True)


def _end_after_interrupt() -> None:
    try:
        _tell_interrupted()
        sys.stdout.flush()
    finally:
        os._exit(130)


_watchdogs: List[threading.Timer] = []


def _on_interrupt(signum, frame):
    watchdog = threading.Timer(_CLOSE_AFTER_INTERRUPT_SECONDS, _end_after_interrupt)
    watchdog.daemon = True
    watchdog.start()
    _watchdogs.append(watchdog)
    signal.signal(signal.SIGINT, signal.default_int_handler)
    raise KeyboardInterrupt


def main(argv: Optional[Sequence[str]] = None) -> int:
    watch = (threading.current_thread() is threading.main_thread()
             and signal.getsignal(signal.SIGINT) is signal.default_int_handler)
    _interrupt_told.clear()
    if watch:
        signal.signal(signal.SIGINT, _on_interrupt)
    try:
        status = _main(argv)
    finally:
        if watch:
            signal.signal(signal.SIGINT, signal.default_int_handler)
    while _watchdogs:  # the close after an interrupt finished in time
        _watchdogs.pop().cancel()
    return status


def _main(argv: Optional[Sequence[str]]) -> int:
    arguments = _arguments(argv)
    any_failed = False
    records = convert(arguments.sources, arguments.output_dir, arguments.format,
                      level=arguments.level, overwrite=arguments.overwrite,
                      max_pixels=arguments.max_pixels or None, workers=arguments.workers,
                      scheduler=arguments.scheduler, batch_files=arguments.batch)
    try:
        for record in records:
            any_failed |= record["status"] == "failed"
            sys.stdout.write(json_line(record) + "\n")
        sys.stdout.flush()
    except OSError as error:  # standard output closed or full: the report is lost
        records.close()
        print(f"rbm.convert: cannot write the report: {_os_reason(error)}", file=sys.stderr)
        return 1
    except ImportError as error:
        print(f"rbm.convert: {error}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        # The cluster is closed; an output being written is not named, and a second run goes on.
        _tell_interrupted()
        sys.stdout.flush()
        records.close()
        return 130
    return 1 if any_failed else 0


if __name__ == "__main__":
    # The package's own module, not this __main__, so that the workers import what they run.
    from rbm.convert import main as package_main

    sys.exit(package_main())
