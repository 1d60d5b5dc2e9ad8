"""What the executable is known to hold and print."""

MESSAGE = "Hello from the hidden data!"
KEY = 0xA5
RECORD_LENGTH = len(MESSAGE) + 1  # the terminating zero is enciphered and counted too
