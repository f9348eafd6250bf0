"""The date every file of a download carries: SOURCE_DATE_EPOCH if set, else the last commit's."""
import os
import pathlib
import subprocess


def source_date(source_dir: pathlib.Path) -> int:
    if "SOURCE_DATE_EPOCH" in os.environ:
        return int(os.environ["SOURCE_DATE_EPOCH"])
    commit_time = subprocess.run(["git", "-C", str(source_dir), "log", "-1", "--format=%ct"],
                                 check=True, capture_output=True, text=True).stdout
    return int(commit_time)
