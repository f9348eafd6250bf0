# Runs a command with its standard input, output and error on a new pseudo-terminal, copies what
# it wrote there to our standard output, and exits with the command's exit status.
import os
import pty
import subprocess
import sys

leader, follower = pty.openpty()
child = subprocess.Popen(sys.argv[1:], stdin=follower, stdout=follower, stderr=follower)
os.close(follower)
output = b""
while True:
    try:
        piece = os.read(leader, 65536)
    except OSError:  # EIO once the command has closed the terminal
        break
    if not piece:
        break
    output += piece
sys.stdout.buffer.write(output)
sys.exit(child.wait())
