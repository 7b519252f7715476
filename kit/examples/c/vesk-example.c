/*
 * Lists the serial ports, each with what the system says about its hardware
 * (describePort: key=value fields joined by tabs), opens the one named on the
 * command line and prints the device's position, firmware version and serial number.
 *
 * Build it from this folder (the kit's include, lib and bin folders are two up):
 *   Visual C++:  cl /I..\..\include vesk-example.c ..\..\lib\veskLibrary.lib
 *   MinGW:       gcc -I../../include vesk-example.c -L../../lib -lveskLibrary -o vesk-example.exe
 *   CMake:       cmake -S . -B build && cmake --build build
 *   Linux, with the .deb installed:
 *     cc vesk-example.c $(pkg-config --cflags --libs veskLibrary) -o vesk-example
 * On Windows copy bin\veskLibrary.dll beside vesk-example.exe (CMake does), then:
 *   vesk-example COM3
 */
#include <stdio.h>

#include "veskLibrary.h"

/* Every name fits: the library says VESK_E_BUFFER_TOO_SMALL rather than cut the list. */
#define PORT_LIST_SIZE 2048
/* A description is one line of a few short fields. */
#define DESCRIPTION_SIZE 1024

static int report(const char *what, int32_t code)
{
    fprintf(stderr, "%s: %s (%d)\n", what, veskErrorText(code), (int)code);
    return 1;
}

int main(int argc, char **argv)
{
    char ports[PORT_LIST_SIZE];
    char text[VESK_VERSION_MAX + 1]; /* big enough for a serial number too */
    char description[DESCRIPTION_SIZE];
    char *name, *next;
    int32_t count, position, result;
    DeviceHandle device;
    int status = 0;

    count = listPorts(ports, (int32_t)sizeof ports);
    if (count < 0)
        return report("listing the ports", count);
    printf("ports: %s\n", ports);
    for (name = ports; *name; name = next) {
        /* The comma after a name ends it. */
        for (next = name; *next && *next != ','; ++next)
            ;
        if (*next == ',')
            *next++ = '\0';
        /* desc=... vid=... pid=... serial=... manufacturer=... location=... driver=... */
        result = describePort(name, description, (int32_t)sizeof description);
        if (result > 0)
            printf("  %s: %s\n", name, description);
        else
            printf("  %s: %s\n", name, result == 0 ? "(no description)" : veskErrorText(result));
    }
    if (argc != 2) {
        fprintf(stderr, "usage: %s PORT   (one of the ports above)\n", argv[0]);
        return 2;
    }

    device = openSerial(argv[1]);
    if (device < 0)
        return report(argv[1], device);
    printf("port: %s\n", argv[1]);

    position = getHolePos(device);
    if (position >= 0)
        printf("position: %d\n", (int)position);
    else
        status = report("position", position);

    result = getDeviceSoftVersion(device, text, (int32_t)sizeof text);
    if (result == VESK_OK)
        printf("firmware: %s\n", text);
    else
        status = report("firmware", result);

    result = getSerialNumber(device, text, (int32_t)sizeof text);
    if (result == VESK_OK)
        printf("serial: %s\n", text);
    else
        status = report("serial number", result);

    closeSerial(device);
    return status;
}
