"""Lists the ports, then reads the device on the port given on the command line.

    python example.py COM3
"""

import sys

import vesk


def main():
    # A port's name may be no text in the locale's encoding: write its own bytes,
    # as the command line gives them back.
    sys.stdout.reconfigure(errors="surrogateescape")
    print("ports:", ", ".join(vesk.list_ports()) or "(none)")
    if len(sys.argv) != 2:
        print("usage: python example.py PORT", file=sys.stderr)
        return 2
    try:
        with vesk.Device(sys.argv[1]) as device:
            print("position:", device.position)
            print("firmware:", device.firmware)
            print("serial:", device.serial)
    except vesk.VeskError as error:
        print(error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
