/*
 * Tests LocalNames, which decides whether a Host value names this computer, and origin_authority,
 * which takes the authority out of an Origin URL. Fixed host names pin the accepted set:
 * dotted-quad IPv4 addresses and bracketed IPv6 literals with an optional port, localhost, the
 * bare host name, that name with .local, and the qualified name when it has a domain. Names match
 * with letters in any case and an optional trailing dot. The last LocalNames test repeats the
 * checks with the running machine's own names through local_names().
 */
#include "web/request_origin.hpp"

#include <initializer_list>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/host_name.hpp"

namespace velmora {
namespace {

// One host to try and whether it must be accepted.
struct NameCase {
    const char* host;
    bool accepted;
};

// Streaming the host into each failure names the table row that failed.
void expect_names(const LocalNames& names, std::initializer_list<NameCase> cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(names.accepts(c.host), c.accepted) << c.host;
    }
}

// The one-argument constructor gets a name that already carries its domain, and the accepted rows
// show it yields both the first label and the full name. An IPv4 address needs four decimal parts,
// each at most 255, so three or five parts, an empty part, 256 and hex are all refused. An IPv6
// literal needs its brackets, a port never rescues a foreign name, and pieces of the qualified
// name such as studio-pc.home or home.example do not count.
TEST(LocalNames, AcceptsAddressesLocalhostAndThisComputersNames) {
    // A system whose host name already carries its domain.
    expect_names(LocalNames("Studio-PC.home.example"), {
                                                           {"192.168.0.7", true},
                                                           {"192.168.0.7:48100", true},
                                                           {"127.0.0.1", true},
                                                           {"[::1]", true},
                                                           {"[::1]:48100", true},
                                                           {"localhost", true},
                                                           {"LOCALHOST:48100", true},
                                                           {"studio-pc", true},
                                                           {"Studio-PC.local", true},
                                                           {"studio-pc.home.example", true},
                                                           {"studio-pc.local.", true},
                                                           {"STUDIO-PC.HOME.EXAMPLE.:80", true},
                                                           {"evil.example", false},
                                                           {"studio-pc-evil.example", false},
                                                           {"", false},
                                                           {"192.168.0", false},
                                                           {"10.1", false},
                                                           {"1.2.3.256", false},
                                                           {"0x7f.0.0.1", false},
                                                           {"1.2.3.4.5", false},
                                                           {"1..3.4", false},
                                                           {"[::1", false},
                                                           {"::1", false},
                                                           {"evil.example:48100", false},
                                                           {"xstudio-pc.local", false},
                                                           {"studio-pc.home", false},
                                                           {"home.example", false},
                                                       });
}

// A page of a name that merely begins with this computer's name is a page of whoever holds
// that domain: DNS rebinding would let it read the token otherwise.
TEST(LocalNames, RefusesNamesThatOnlyBeginWithThisComputersName) {
    // Here the bare and qualified names are given separately. Only exact matches pass: the bare
    // name, the bare name with .local, the qualified name, or any of these with a lone trailing
    // dot. Anything else appended is refused, so vm.localx, vmx and the qualified name under
    // another domain all fail.
    expect_names(LocalNames("vm", "vm.lan.example"), {
                                                         {"vm", true},
                                                         {"VM.local", true},
                                                         {"vm.lan.example", true},
                                                         {"vm.lan.example.", true},
                                                         {"vm.attacker.example", false},
                                                         {"vm.local.attacker.example", false},
                                                         {"vm.lan.example.attacker.example", false},
                                                         {"vmx", false},
                                                         {"vmx.local", false},
                                                         {"vm.", true},
                                                         {"vm.localx", false},
                                                     });
}

// A qualified name that equals the bare name, or is empty, adds nothing: the bare name and its
// .local form still pass, and no other suffix is accepted.
TEST(LocalNames, TheSystemsQualifiedNameCountsOnlyWhenItHasADomain) {
    expect_names(LocalNames("studio-pc", "studio-pc"), {{"studio-pc", true}, {"studio-pc.local", true}});
    expect_names(LocalNames("studio-pc", ""), {{"studio-pc.anything", false}});
}

// With an empty host name, .local on its own is not taken for this computer.
TEST(LocalNames, WithoutAHostNameOnlyAddressesAndLocalhostPass) {
    const LocalNames names("");
    EXPECT_TRUE(names.accepts("10.0.0.2"));
    EXPECT_TRUE(names.accepts("localhost"));
    EXPECT_FALSE(names.accepts("anything"));
    EXPECT_FALSE(names.accepts(".local"));
}

// The names of the machine the tests run on, as the service itself takes them.
TEST(LocalNames, ThisMachinesOwnNamesPassAndRebindingNamesDoNot) {
    const LocalHostNames system = local_host_names();
    // Only the first label of the system name is used, the same cut the service applies to the
    // bare name.
    const std::string name = system.host_name.substr(0, system.host_name.find('.'));
    if (name.empty()) {
        GTEST_SKIP() << "this machine reports no host name";
    }
    const LocalNames names = local_names();
    EXPECT_TRUE(names.accepts(name));
    EXPECT_TRUE(names.accepts(name + ".local"));
    // The qualified name is expected to pass only when it contains a dot, following the rule
    // pinned in the test above.
    if (system.qualified_name.find('.') != std::string::npos) {
        EXPECT_TRUE(names.accepts(system.qualified_name)) << system.qualified_name;
    }
    EXPECT_FALSE(names.accepts(name + ".attacker.example"));
    EXPECT_FALSE(names.accepts(name + ".local.attacker.example"));
    EXPECT_FALSE(names.accepts(name + "x"));
}

// The scheme is dropped, and the authority runs up to the first slash, keeping brackets and port.
// Text without a scheme, or with nothing after it, gives nullopt.
TEST(OriginAuthority, TakesTheAuthorityOfAUrl) {
    EXPECT_EQ(origin_authority("http://192.168.0.7:48100"), std::optional<std::string_view>("192.168.0.7:48100"));
    EXPECT_EQ(origin_authority("https://evil.example"), std::optional<std::string_view>("evil.example"));
    EXPECT_EQ(origin_authority("http://[::1]:8/"), std::optional<std::string_view>("[::1]:8"));
    EXPECT_EQ(origin_authority("evil.example"), std::nullopt);
    EXPECT_EQ(origin_authority("http://"), std::nullopt);
}

}  // namespace
}  // namespace velmora
