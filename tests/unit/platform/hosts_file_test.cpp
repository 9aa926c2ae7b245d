/*
 * Drives qualified_name_in_hosts with a table of hosts-file texts, host names and expected
 * results. The table is checked in one loop that labels each failure with the case's name, since
 * the results alone would not say which row broke.
 */
#include "platform/linux/hosts_file.hpp"

#include <string>

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Debian's own hosts file, as the installer writes it for a computer in a domain.
constexpr const char* DEBIAN_HOSTS =
    "127.0.0.1\tlocalhost\n"
    "127.0.1.1\tstudio-pc.home.example\tstudio-pc\n"
    "\n"
    "# The following lines are desirable for IPv6 capable hosts\n"
    "::1     localhost ip6-localhost ip6-loopback\n"
    "ff02::1 ip6-allnodes\n"
    "ff02::2 ip6-allrouters\n";

// The cases fix the rule. Take the first line whose address parses (IPv4, or IPv6 with a zone
// allowed) and that lists the host name outside a comment, in any letter case. Its first name
// after the address must be a qualified form of that same host, with a dot and more text after it.
// That first name is the answer, in the file's letter case. Lines failing any part are passed
// over. With no such line, or no host name, the answer is empty.
TEST(HostsFile, GivesTheQualifiedNameOfTheFirstLineThatListsTheHostName) {
    const struct {
        const char* name;
        const char* host_name;
        std::string text;
        const char* expected;
    } cases[] = {
        {"Debian's file", "studio-pc", DEBIAN_HOSTS, "studio-pc.home.example"},
        {"no line lists the host", "other-pc", DEBIAN_HOSTS, ""},
        {"no host name", "", DEBIAN_HOSTS, ""},
        {"no domain on the line", "studio-pc", "127.0.1.1 studio-pc\n", ""},
        {"the qualified name only as an alias", "studio-pc", "192.168.0.7 studio-pc studio-pc.home.example\n", ""},
        {"a commented-out line", "studio-pc",
         "# 127.0.1.1 studio-pc.old.example studio-pc\n"
         "127.0.1.1 studio-pc.home.example studio-pc # studio-pc.x.example\n",
         "studio-pc.home.example"},
        {"the host name only in a comment", "studio-pc", "127.0.1.1 studio-pc.home.example#studio-pc\n", ""},
        {"tabs, blanks and CR LF", "studio-pc", "  127.0.1.1 \t\tStudio-PC.Home.Example \t studio-pc\r\n",
         "Studio-PC.Home.Example"},
        {"the host name in another letter case", "Studio-PC", "127.0.1.1 studio-pc.home.example STUDIO-PC",
         "studio-pc.home.example"},
        {"an IPv6 line", "studio-pc", "::1 localhost\n2001:db8::7 studio-pc.v6.example studio-pc\n",
         "studio-pc.v6.example"},
        {"an IPv6 address with its zone", "studio-pc", "fe80::1%eth0\tstudio-pc.lan.example\tstudio-pc\n",
         "studio-pc.lan.example"},
        {"a line without an address", "studio-pc", "studio-pc.evil.example studio-pc\n", ""},
        {"a line whose address is not one", "studio-pc", "127.0.1.256 studio-pc.evil.example studio-pc\n", ""},
        {"the loopback's names first, then the host's own line", "studio-pc",
         "127.0.0.1 localhost.localdomain localhost studio-pc\n192.168.0.7 studio-pc.office.example studio-pc\n",
         "studio-pc.office.example"},
        {"only the loopback's names", "studio-pc", "127.0.0.1 localhost.localdomain localhost studio-pc\n", ""},
        {"another computer's name", "studio-pc", "10.0.0.5 server.home.example studio-pc\n", ""},
        {"a longer name that begins with the host name", "studio-pc",
         "127.0.1.1 studio-pc.home.example studio-pcx\n127.0.1.2 studio-pcx.home.example studio-pc\n", ""},
        {"the first such line", "studio-pc",
         "127.0.1.1 studio-pc.first.example studio-pc\n192.168.0.7 studio-pc.second.example studio-pc\n",
         "studio-pc.first.example"},
        {"a host name that has its domain", "studio-pc.home.example",
         "127.0.1.1 studio-pc studio-pc.home.example\n127.0.1.1 studio-pc.home.example studio-pc\n",
         "studio-pc.home.example"},
        {"a lone final dot is no domain", "studio-pc", "127.0.1.1 studio-pc. studio-pc\n", ""},
        {"blank lines, a bare address and no final newline", "studio-pc",
         "127.0.1.1\n\n \t \n127.0.1.1 studio-pc.home.example studio-pc", "studio-pc.home.example"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qualified_name_in_hosts(c.text, c.host_name), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace velmora
