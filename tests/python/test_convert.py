"""rbm.convert: archives converted on a local Dask cluster of worker processes."""
import json
import os
import signal
import subprocess
import sys

import pytest

import rbm
import rbm.convert
import rbm_pictures as pictures

distributed = pytest.importorskip("dask.distributed")


@pytest.fixture(scope="module")
def cluster():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=":0") as cluster:
        yield cluster


@pytest.fixture(scope="module")
def client(cluster):
    with distributed.Client(cluster) as client:
        yield client


def archive(top, count):
    """`count` pictures in nested folders (a few also named alike), with a text file among them."""
    files = []
    for index in range(count):
        width, height = 1 + index % 13, 1 + index % 7
        folder = top / f"roll{index % 4}" / ("night" if index % 3 else "day")
        folder.mkdir(parents=True, exist_ok=True)
        path = folder / (f"shot{index:04}.rbm" if index % 10 else f"SHOT{index:04}.RBM")
        path.write_bytes(pictures.literal_file(width, height, pictures.pattern(width, height, index)))
        files.append(path)
    (top / "roll0" / "notes.txt").write_text("not a picture\n")
    return files


def expected_output(source, top, out, format_name):
    return out / source.relative_to(top).with_suffix("." + format_name)


def by_source(records):
    table = {}
    for record in records:
        assert record["source"] not in table, record
        table[record["source"]] = record
    return table


def leftovers(folder):
    return [path for path in folder.rglob("*") if path.name.endswith(".rbmconv-part")]


@pytest.mark.parametrize("format_name,writer", [("bmp", rbm.to_bmp), ("png", rbm.to_png)])
def test_a_tree_is_mirrored_and_a_second_run_skips_it(tmp_path, client, format_name, writer):
    top, out = tmp_path / "archive", tmp_path / "out"
    sources = archive(top, 300)
    records = by_source(rbm.convert.convert([str(top)], str(out), format_name, client=client,
                                            batch_files=16))
    assert set(records) == {str(source) for source in sources}
    for source in sources:
        record, output = records[str(source)], expected_output(source, top, out, format_name)
        assert record["status"] == "converted" and record["output"] == str(output)
        assert output.read_bytes() == writer(source.read_bytes())
        assert record["bytes"] == output.stat().st_size
        assert (record["width"], record["height"]) == rbm.read_size(source.read_bytes())
    times = {path: path.stat().st_mtime_ns for path in out.rglob("*.*")}

    again = by_source(rbm.convert.convert([str(top)], str(out), format_name, client=client))
    assert {record["status"] for record in again.values()} == {"skipped"}
    assert again[str(next(iter(sources)))]["reason"].endswith(" already exists")
    assert {path: path.stat().st_mtime_ns for path in out.rglob("*.*")} == times
    assert leftovers(out) == []


def test_overwrite_replaces_what_is_there(tmp_path, client):
    source = tmp_path / "a.rbm"
    source.write_bytes(pictures.encode(5, 4, pictures.pattern(5, 4)))
    (tmp_path / "a.bmp").write_bytes(b"an old file")
    [kept] = rbm.convert.convert([str(source)], client=client)
    assert kept["status"] == "skipped" and (tmp_path / "a.bmp").read_bytes() == b"an old file"
    [replaced] = rbm.convert.convert([str(source)], client=client, overwrite=True)
    assert replaced["status"] == "converted"
    assert (tmp_path / "a.bmp").read_bytes() == rbm.to_bmp(source.read_bytes())
    assert leftovers(tmp_path) == []


def test_failures_are_one_record_each_and_the_batch_goes_on(tmp_path, client):
    good = tmp_path / "good.rbm"
    good.write_bytes(pictures.encode(3, 3, pictures.pattern(3, 3)))
    (tmp_path / "short.rbm").write_bytes(b"RBM")
    (tmp_path / "bomb.rbm").write_bytes(pictures.header(65535, 65535))
    (tmp_path / "nopixels.rbm").write_bytes(pictures.header(0, 4))
    (tmp_path / "dangling.rbm").symlink_to(tmp_path / "gone.rbm")
    (tmp_path / "again").mkdir()
    (tmp_path / "again" / "good.rbm").write_bytes(good.read_bytes())
    # An RBM file named .png: its output would be the file itself.
    (tmp_path / "itself.png").write_bytes(good.read_bytes())
    out = tmp_path / "out"
    names = ["good.rbm", "short.rbm", "bomb.rbm", "nopixels.rbm", "dangling.rbm", "again/good.rbm"]
    sources = [str(tmp_path / name) for name in names] + ["@" + str(tmp_path / "no.txt")]
    records = by_source(rbm.convert.convert(sources, str(out), "png", client=client))
    reasons = {os.path.relpath(source, tmp_path): record["reason"]
               for source, record in records.items() if record["status"] == "failed"}
    assert reasons == {
        "short.rbm": "shorter than the 10-byte RBM header (3 bytes)",
        "bomb.rbm": "image too large for the memory budget (65535 x 65535 pixels; "
                    "max_pixels is 89478485)",
        "nopixels.rbm": "has no pixels (0 x 4); a PNG file needs at least one",
        "dangling.rbm": "cannot read: No such file or directory",
        "again/good.rbm": f"its output {out / 'good.png'} is also that of {good}",
        "no.txt": "cannot read: No such file or directory",
    }
    assert records[str(good)]["status"] == "converted"
    assert records[str(tmp_path / "bomb.rbm")]["width"] == 65535
    assert sorted(path.name for path in out.iterdir()) == ["good.png"]

    [itself] = rbm.convert.convert([str(tmp_path / "itself.png")], format="png", client=client,
                                   overwrite=True)
    assert itself["reason"] == f"its output {tmp_path / 'itself.png'} is this file itself"
    assert (tmp_path / "itself.png").read_bytes() == good.read_bytes()


def test_a_worker_killed_mid_run(tmp_path):
    """Dask gives the lost worker's batches to the other; nothing is lost, half-written or doubled."""
    top, out = tmp_path / "archive", tmp_path / "out"
    sources = archive(top, 400)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=":0") as cluster, \
            distributed.Client(cluster) as client:
        pids = client.run(os.getpid)
        records = []
        for record in rbm.convert.convert([str(top)], str(out), "png", client=client,
                                          batch_files=4, level=12):
            if len(records) == 8:
                os.kill(next(iter(pids.values())), signal.SIGKILL)
            records.append(record)
        assert len(client.run(os.getpid)) >= 1
    table = by_source(records)
    assert set(table) == {str(source) for source in sources}
    # A file the killed worker had finished is there when its batch runs again: it is skipped.
    assert {record["status"] for record in table.values()} <= {"converted", "skipped"}
    for source in sources:
        assert expected_output(source, top, out, "png").read_bytes() == \
            rbm.to_png(source.read_bytes(), 12)
    assert leftovers(out) == []

    again = by_source(rbm.convert.convert([str(top)], str(out), "png", workers=2))
    assert {record["status"] for record in again.values()} == {"skipped"}


@pytest.mark.parametrize("anonymous", [True, False], ids=["O_TMPFILE", "named temporary"])
def test_write_whole(tmp_path, monkeypatch, anonymous):
    if not anonymous:
        monkeypatch.delattr(os, "O_TMPFILE")
    path = tmp_path / "picture.bmp"
    assert rbm.convert.write_whole(str(path), b"first", replace=False)
    assert not rbm.convert.write_whole(str(path), b"second", replace=False)
    assert path.read_bytes() == b"first"
    assert rbm.convert.write_whole(str(path), b"third", replace=True)
    assert path.read_bytes() == b"third"
    assert os.listdir(tmp_path) == ["picture.bmp"]


def test_a_batch_takes_away_what_a_killed_writer_left(tmp_path):
    source = tmp_path / "a.rbm"
    source.write_bytes(pictures.encode(2, 2, bytes(12)))
    left = [tmp_path / ".a.bmp.0123456789ab.rbmconv-part", tmp_path / ".a.bmp.ba9876543210.rbmconv-part"]
    others = [tmp_path / ".b.bmp.0123456789ab.rbmconv-part", tmp_path / ".a.bmp.rbmconv-part"]
    for path in left + others:
        path.write_bytes(b"half")
    [record] = rbm.convert.convert_batch([(str(source), str(tmp_path / "a.bmp"))], "bmp", 2, False,
                                         None)
    assert record["status"] == "converted"
    assert sorted(os.listdir(tmp_path)) == sorted(["a.rbm", "a.bmp"] + [p.name for p in others])


def test_json_lines_are_rbm2bmps(tmp_path, cluster):
    """The command line prints what rbm2bmp --json prints, names of any bytes included."""
    folder = tmp_path / "in"
    folder.mkdir()
    names = [b"plain.rbm", b"\x95\x5c cp932.rbm", "写真 \"1\"\\.rbm".encode(), b"short.rbm"]
    for name in names:
        data = b"RB" if name == b"short.rbm" else pictures.encode(4, 3, pictures.pattern(4, 3))
        with open(os.path.join(os.fsencode(folder), name), "wb") as f:
            f.write(data)
    listing = tmp_path / "list.txt"
    listing.write_bytes(b"".join(os.path.join(os.fsencode(folder), name) + b"\n"
                                 for name in names))

    ours = subprocess.run([sys.executable, "-m", "rbm.convert", "--scheduler",
                           cluster.scheduler_address, "-f", "png", "-o", str(tmp_path / "out"),
                           "@" + str(listing)], stdout=subprocess.PIPE, check=False)
    theirs = subprocess.run([os.environ["RBM2BMP"], "--json", "-f", "png", "-o",
                             str(tmp_path / "out2")] + [os.path.join(os.fsencode(folder), name)
                                                        for name in names],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
    assert (ours.returncode, theirs.returncode) == (1, 1)
    assert sorted(ours.stdout.replace(b"/out/", b"/out2/").splitlines()) == \
        sorted(theirs.stdout.splitlines())
    for line in ours.stdout.splitlines():
        record = json.loads(line)
        assert os.fsencode(record["source"]) in [os.path.join(os.fsencode(folder), name)
                                                 for name in names]


def test_the_command_line_on_a_cluster_of_its_own(tmp_path):
    source = tmp_path / "a.rbm"
    source.write_bytes(pictures.encode(6, 5, pictures.pattern(6, 5)))
    done = subprocess.run([sys.executable, "-m", "rbm.convert", "--workers", "2", str(tmp_path)],
                          stdout=subprocess.PIPE, check=False)
    assert done.returncode == 0
    assert json.loads(done.stdout)["status"] == "converted"
    assert (tmp_path / "a.bmp").read_bytes() == rbm.to_bmp(source.read_bytes())


@pytest.mark.parametrize("arguments", [["--workers", "2", "--scheduler", "tcp://x:1", "a"],
                                       ["-f", "gif", "a"], ["--workers", "0", "a"], [],
                                       ["--level", "13", "a"]])
def test_usage_errors(arguments):
    done = subprocess.run([sys.executable, "-m", "rbm.convert", *arguments],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    assert done.returncode == 2 and done.stdout == b"" and b"usage:" in done.stderr


def test_an_interrupted_run_is_resumed(tmp_path):
    top, out = tmp_path / "archive", tmp_path / "out"
    sources = archive(top, 400)
    command = [sys.executable, "-m", "rbm.convert", "--workers", "2", "--batch", "4", "--level",
               "12", "-f", "png", "-o", str(out), str(top)]
    run = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    first = [run.stdout.readline() for _ in range(8)]
    run.send_signal(signal.SIGINT)
    rest, errors = run.communicate(timeout=60)
    assert run.returncode == 130, errors
    done = [json.loads(line) for line in first + rest.splitlines() if line.strip()]
    assert len(done) < len(sources)
    assert leftovers(out) == []

    again = subprocess.run(command, stdout=subprocess.PIPE, check=True)
    records = by_source(json.loads(line) for line in again.stdout.splitlines())
    assert set(records) == {str(source) for source in sources}
    assert {records[record["source"]]["status"] for record in done} == {"skipped"}
    for source in sources:
        assert expected_output(source, top, out, "png").read_bytes() == \
            rbm.to_png(source.read_bytes(), 12)
