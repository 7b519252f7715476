// Port descriptions: the line and its escapes, the fields read from Windows'
// device records, and describePort itself on this system's ports and a
// simulator's (made-up /sys trees: test_sysfsport.cpp).
#include "portdescription.h"
#include "simprocess.h"
#include "veskLibrary.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using vesk::PortFields;
using vesk::PortRecord;

namespace {

// One row of the formatting table. The aggregate is filled by position, so the strings in fields
// follow the output order: desc, vid, pid, serial, manufacturer, location, driver.
struct LineCase
{
    const char *what;
    PortFields fields;
    const char *line;
};

class DescriptionLine : public ::testing::TestWithParam<LineCase>
{
};

// The comparison is on the whole line, so a wrong order, a stray tab or a key written for an empty
// field fails just as a wrong escape does.
TEST_P(DescriptionLine, IsWrittenInOrderWithEscapes)
{
    EXPECT_EQ(vesk::formatPortFields(GetParam().fields), GetParam().line);
}

// Some literals are split because a hex escape takes in every hex digit after it: "\x9b" followed
// directly by "1m" would read the 1 as part of the escape. The C1 row pins the boundary: c2 9b and
// c2 80 are escaped byte by byte, while c2 a0, the first character past the C1 range, stays. The
// last row covers a lone ff, sequences cut short (c3, e2 82), an overlong form (c0 af) and a
// surrogate (ed a0 80).
INSTANTIATE_TEST_SUITE_P(Lines, DescriptionLine,
    ::testing::Values(LineCase {"nothing known", {}, ""},
        LineCase {"every field, in order",
            {"FT232R USB UART", "0403", "6001", "A6008isP", "FTDI", "1-1.2:1.0", "ftdi_sio"},
            "desc=FT232R USB UART\tvid=0403\tpid=6001\tserial=A6008isP\tmanufacturer=FTDI"
            "\tlocation=1-1.2:1.0\tdriver=ftdi_sio"},
        LineCase {"unknown fields left out", {"", "", "", "", "", "io 0x3F8", "serial8250"},
            "location=io 0x3F8\tdriver=serial8250"},
        LineCase {
            "spaces and '=' as they are", {"a=b c==d", "", "", "", "", "", ""}, "desc=a=b c==d"},
        LineCase {"tab, breaks and backslash escaped", {"a\tb\nc\rd\\e", "", "", "", "", "", ""},
            "desc=a\\tb\\nc\\rd\\\\e"},
        LineCase {"control bytes and DEL as hex",
            {std::string("x\x01y\x7f\x1b", 5), "", "", "", "", "", ""}, "desc=x\\x01y\\x7f\\x1b"},
        LineCase {"C1 controls as hex, their neighbours kept",
            {"a\xc2\x9b"
             "1m\xc2\xa0\xc2\x80",
                "", "", "", "", "", ""},
            "desc=a\\xc2\\x9b1m\xc2\xa0\\xc2\\x80"},
        LineCase {"UTF-8 kept", {"", "", "", "", "Müller 株式会社 🙂", "", ""},
            "manufacturer=Müller 株式会社 🙂"},
        LineCase {"bytes that are no UTF-8 as hex",
            {"\xff"
             "a\xc3"
             "b\xe2\x82"
             "\xc0\xaf\xed\xa0\x80",
                "", "", "", "", "", ""},
            "desc=\\xffa\\xc3b\\xe2\\x82\\xc0\\xaf\\xed\\xa0\\x80"}),
    [](const ::testing::TestParamInfo<LineCase> &info) { return std::to_string(info.index); });

// One device record and the IDs and serial number expected from it. An empty string means the
// field must stay unknown.
struct RecordCase
{
    const char *what;
    PortRecord record;
    const char *vid;
    const char *pid;
    const char *serial;
};

class WindowsRecord : public ::testing::TestWithParam<RecordCase>
{
};

// IDs come out in lower case (VID_10C4 gives 10c4), while the serial number keeps its case.
TEST_P(WindowsRecord, GivesIdsAndSerial)
{
    const RecordCase &c = GetParam();
    const PortFields f = vesk::fieldsFromRecord(c.record);
    EXPECT_EQ(f.vid, c.vid) << c.what;
    EXPECT_EQ(f.pid, c.pid) << c.what;
    EXPECT_EQ(f.serial, c.serial) << c.what;
    // The name and the service must pass through unchanged in every row, also where no IDs are
    // found.
    EXPECT_EQ(f.desc, c.record.friendlyName);
    EXPECT_EQ(f.driver, c.record.service);
}

// The two IDs stand or fall together: with VID_04031 the well-formed PID_6001 is dropped too. The
// serial number is the last part of the instance path for USB, but on FTDI's bus it is the third
// '+' part, before the final \0000. The ACPI row shows that a last part without '&', here "1", is
// no serial number when there are no IDs.
INSTANTIATE_TEST_SUITE_P(Records, WindowsRecord,
    ::testing::Values(
        RecordCase {"USB adapter with a serial number",
            {"USB Serial Port (COM3)", "USB\\VID_0403&PID_6001&REV_0600",
                "USB\\VID_0403&PID_6001\\A6008ISP", "FTDI", "Port_#0002.Hub_#0001", "usbser"},
            "0403", "6001", "A6008ISP"},
        RecordCase {"serial made up by Windows (a '&' in it) is none",
            {"Silicon Labs CP210x (COM5)", "USB\\VID_10C4&PID_EA60&REV_0100",
                "USB\\VID_10C4&PID_EA60\\5&2A2B3C4D&0&2", "Silicon Labs", "", "silabser"},
            "10c4", "ea60", ""},
        RecordCase {"composite device's interface",
            {"USB Serial Device (COM7)", "USB\\VID_2341&PID_8036&REV_0100&MI_00",
                "USB\\VID_2341&PID_8036&MI_00\\6&1B2C3D&0&0000", "", "", "usbser"},
            "2341", "8036", ""},
        RecordCase {"FTDI's own bus",
            {"USB Serial Port (COM4)", "FTDIBUS\\COMPORT&VID_0403&PID_6010",
                "FTDIBUS\\VID_0403+PID_6010+FT123456A\\0000", "FTDI", "", "FTSER2K"},
            "0403", "6010", "FT123456A"},
        RecordCase {"built-in UART: no IDs",
            {"Communications Port (COM1)", "ACPI\\PNP0501", "ACPI\\PNP0501\\1",
                "(Standard port types)", "", "Serial"},
            "", "", ""},
        RecordCase {"Bluetooth port: its VID& is no USB ID",
            {"Standard Serial over Bluetooth link (COM8)",
                "BTHENUM\\{00001101-0000-1000-8000-00805f9b34fb}_VID&0001005d_PID&0223",
                "BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0000\\7&1&0&000000000000_"
                "00000000",
                "Microsoft", "", "BTHMODEM"},
            "", "", ""},
        RecordCase {"a longer hex run is no ID", {"x", "USB\\VID_04031&PID_6001", "", "", "", ""},
            "", "", ""},
        RecordCase {"empty record", {}, "", "", ""}),
    [](const ::testing::TestParamInfo<RecordCase> &info) { return std::to_string(info.index); });

#ifndef _WIN32

// The library on this system: a simulator's port, and every listed port.
TEST(DescribePort, VirtualPortAndBufferRules)
{
    // Declared before the simulator, so it is destroyed after it.
    vesktest::PortDir dir;
    vesktest::SimProcess sim;
    ASSERT_TRUE(sim.started());
    char target[PATH_MAX];
    // The location is expected to be the resolved path, not the entry's own name, so links are
    // followed here first.
    ASSERT_NE(realpath(dir.entry(sim.name()).c_str(), target), nullptr);
    const std::string expected = "desc=virtual port\tlocation=" + std::string(target);

    char buf[512];
    // The result is the length of the line without its NUL.
    const int32_t n = describePort(sim.name().c_str(), buf, sizeof buf);
    ASSERT_EQ(n, int32_t(expected.size()));
    EXPECT_EQ(std::string(buf), expected);

    // Exactly room for the line and its NUL, and one byte less.
    std::string exact(expected.size() + 1, 'x');
    // The buffer is prefilled with 'x', so a missing NUL would show as a longer string. The check
    // reads through c_str() because the string object itself still counts the NUL.
    EXPECT_EQ(describePort(sim.name().c_str(), &exact[0], int32_t(exact.size())), n);
    EXPECT_EQ(exact.c_str(), expected);
    std::string shorter(expected.size(), 'x');
    // All the characters would fit here, but not the NUL. The call must fail and leave an empty
    // string, not a cut line.
    EXPECT_EQ(describePort(sim.name().c_str(), &shorter[0], int32_t(shorter.size())),
        VESK_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(shorter[0], '\0');
    // Size 0 with a valid pointer counts as too small; a negative size is a bad argument, as the
    // next test checks.
    EXPECT_EQ(describePort(sim.name().c_str(), buf, 0), VESK_E_BUFFER_TOO_SMALL);

    // The port was never taken: it opens at once.
    const DeviceHandle h = openSerial(sim.name().c_str());
    EXPECT_GT(h, 0);
    closeSerial(h);
}

TEST(DescribePort, BadArgumentsAndMissingPorts)
{
    vesktest::PortDir dir;
    char buf[64] = "x";
    struct Case
    {
        const char *name;
        char *buf;
        int32_t size;
        int32_t result;
    };
    // Kept in a named string because the table row holds only a pointer into it.
    const std::string longName(5000, 'a');
    // Names with a slash or a backslash are refused as arguments on this system too, before any
    // question of whether the port exists. The last two names are well formed and fail only as
    // ports.
    for (const Case &c :
        {Case {nullptr, buf, 64, VESK_E_BAD_ARGUMENT}, Case {"", buf, 64, VESK_E_BAD_ARGUMENT},
            Case {"ttyS0", nullptr, 64, VESK_E_BAD_ARGUMENT},
            Case {"ttyS0", buf, -1, VESK_E_BAD_ARGUMENT},
            Case {"/dev/ttyS0", buf, 64, VESK_E_BAD_ARGUMENT},
            Case {"..\\COM1", buf, 64, VESK_E_BAD_ARGUMENT},
            Case {longName.c_str(), buf, 64, VESK_E_BAD_ARGUMENT},
            Case {"ttyUSB987", buf, 64, VESK_E_NO_SUCH_PORT},
            Case {"null", buf, 64, VESK_E_NO_SUCH_PORT}}) {
        // Reset for each row, so the NUL checked below comes from this call and not from the one
        // before.
        buf[0] = 'x';
        EXPECT_EQ(describePort(c.name, c.buf, c.size), c.result) << (c.name ? c.name : "(null)");
        // With a null buffer or a negative size there is nowhere to write, so only the result is
        // checked.
        if (c.buf && c.size > 0) {
            EXPECT_EQ(buf[0], '\0') << "a failed call leaves an empty string";
        }
    }
}

TEST(DescribePort, EveryListedPortHasOne)
{
    vesktest::PortDir dir;
    std::string list(64 * 1024, '\0');
    // Zero is accepted: a system without ports passes, and the loop below does not run.
    ASSERT_GE(listPorts(&list[0], int32_t(list.size())), 0);
    list.resize(list.find('\0'));
    size_t start = 0;
    while (start < list.size()) {
        // The last name has no comma after it, so find gives npos and min turns that into the end
        // of the list. For "a,b" the names are [0,1) and [2,3), then start becomes 4 and the loop
        // ends.
        const size_t end = std::min(list.find(',', start), list.size());
        const std::string name = list.substr(start, end - start);
        char buf[4096];
        const int32_t n = describePort(name.c_str(), buf, sizeof buf);
        // A failure is recorded without stopping, so the remaining ports are still checked. Zero
        // is allowed, as a port with no known field has an empty line.
        EXPECT_GE(n, 0) << name;
        if (n >= 0) {
            // Equal lengths show that the result counts the whole text and that no NUL lies inside
            // it.
            EXPECT_EQ(std::string(buf).size(), size_t(n)) << name;
            EXPECT_EQ(std::string(buf).find('\n'), std::string::npos) << name;
        }
        start = end + 1;
    }
}

#endif

} // namespace
