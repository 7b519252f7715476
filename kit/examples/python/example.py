"""Lists the ports, each with what the system says about it, then reads the device on the port given on the command line.

    python example.py COM3
"""

import sys

import vesk


def main():
    # A port's name may be no text in the locale's encoding: write its own bytes,
    # as the command line gives them back.
    sys.stdout.reconfigure(errors="surrogateescape")
    ports = vesk.list_ports()
    print("ports:", ", ".join(ports) or "(none)")
    for port in ports:
        # desc, vid, pid, serial, manufacturer, location, driver: those the system knows.
        fields = vesk.describe_port(port)
        print("  %s: %s" % (port, ", ".join("%s=%s" % item for item in fields.items()) or "(no description)"))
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
