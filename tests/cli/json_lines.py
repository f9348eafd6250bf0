# Reads the JSON lines of the file named on the command line, each with the standard library's
# strict parser, and prints for each its source as bytes in hex (a name that is not UTF-8 comes back
# through surrogateescape) and its status.
import json
import sys

with open(sys.argv[1], encoding="utf-8") as lines:
    for line in lines:
        record = json.loads(line)
        print(record["source"].encode("utf-8", "surrogateescape").hex(), record["status"])
