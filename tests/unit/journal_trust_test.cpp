/*
 * Tests OnlyTrustedMayWrite, which judges a self-relative security descriptor by its owner and its
 * access list, and MakeJournalSecurity, the descriptor a run puts on the journal. Descriptor
 * builds one byte by byte: a 20-byte header, the owner SID at offset 20, then, if entries are
 * given, an access list of revision 2 holding them. The tests vary the owner and the entries, cut
 * the descriptor short or change single bytes. They expect a refusal whenever the descriptor is
 * malformed or lets anyone but the system or the administrators write.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "journal_trust.h"

using namespace quillet;

namespace {

using Bytes = std::vector<unsigned char>;

const Bytes kUsers = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x21, 2, 0, 0}; // S-1-5-32-545
const Bytes kEveryone = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};              // S-1-1-0
const Bytes kSystem(kSystemSid, kSystemSid + sizeof kSystemSid);           // S-1-5-18
const Bytes kAdmins(kAdministratorsSid, kAdministratorsSid + sizeof kAdministratorsSid);

// Type 0 allows access, 1 denies it and 5 is an object entry that allows. Flags 2 and 8 are the
// standard container-inherit and inherit-only bits, and mask is the access mask.
struct Ace {
    unsigned char type;
    unsigned char flags;
    std::uint32_t mask;
    Bytes sid;
};

// A self-relative security descriptor: the owner, then an access list of
// these entries (none: no access list at all).
Bytes Descriptor(const Bytes& owner, const std::vector<Ace>* aces)
{
    Bytes sd(20, 0);
    // The header holds revision 1 at byte 0, the control word at bytes 2 and 3 (low byte first),
    // and the owner's offset at byte 4. The group and system-list offsets stay zero. The access
    // list's offset, at byte 16, is set only when entries are given.
    sd[0] = 1;
    const std::uint16_t control = kSelfRelative | (aces != nullptr ? kDaclPresent : 0);
    sd[2] = static_cast<unsigned char>(control);
    sd[3] = static_cast<unsigned char>(control >> 8);
    WriteWord(sd.data() + 4, static_cast<std::uint32_t>(sd.size()));
    sd.insert(sd.end(), owner.begin(), owner.end());
    if (aces == nullptr)
        return sd;
    const std::size_t acl = sd.size();
    WriteWord(sd.data() + 16, static_cast<std::uint32_t>(acl));
    // The list header: revision 2, a size patched in at bytes 2 and 3 once all entries are in, and
    // the entry count at byte 4.
    sd.insert(sd.end(), {2, 0, 0, 0, static_cast<unsigned char>(aces->size()), 0, 0, 0});
    for (const Ace& ace : *aces) {
        // Each entry's size is its 4-byte header, its 4-byte mask and its SID.
        const std::size_t size = 8 + ace.sid.size();
        sd.insert(sd.end(), {ace.type, ace.flags, static_cast<unsigned char>(size), 0});
        sd.resize(sd.size() + 4);
        WriteWord(sd.data() + sd.size() - 4, ace.mask);
        sd.insert(sd.end(), ace.sid.begin(), ace.sid.end());
    }
    const std::size_t aclBytes = sd.size() - acl;
    sd[acl + 2] = static_cast<unsigned char>(aclBytes);
    sd[acl + 3] = static_cast<unsigned char>(aclBytes >> 8);
    return sd;
}

bool Trusted(const Bytes& sd)
{
    return OnlyTrustedMayWrite(sd.data(), sd.size());
}

} // namespace

TEST(JournalTrust, TheDescriptorARunGivesIsTrusted)
{
    constexpr JournalSecurity sd = MakeJournalSecurity();
    // Both MakeJournalSecurity and OnlyTrustedMayWrite can run at compile time, so the journal's
    // own descriptor is checked at build time as well.
    static_assert(OnlyTrustedMayWrite(sd.bytes, sizeof sd.bytes));
    const std::vector<Ace> same = {{0, 2, 0xF003F, kSystem}, {0, 2, 0xF003F, kAdmins}};
    Bytes expected = Descriptor(kAdmins, &same);
    // The run's descriptor is this one plus the protected-list bit in the control word's high
    // byte: administrators as owner, and two container-inherit entries that give the system and
    // the administrators full key access.
    expected[3] |= kDaclProtected >> 8;
    EXPECT_EQ(Bytes(sd.bytes, sd.bytes + sizeof sd.bytes), expected);
}

TEST(JournalTrust, WhoMayWriteDecides)
{
    // These are the standard full, read and set-value key access masks.
    const std::uint32_t kAll = 0xF003F, kRead = 0x20019, kSetValue = 0x2;
    struct Row {
        const char* what;
        Bytes owner;
        std::vector<Ace> aces;
        bool trusted;
    } const rows[] = {
        {"the system and the administrators", kAdmins, {{0, 0, kAll, kSystem}, {0, 0, kAll, kAdmins}}, true},
        {"owned by the system", kSystem, {{0, 0, kAll, kSystem}}, true},
        {"the users may read", kAdmins, {{0, 0, kAll, kAdmins}, {0, 0, kRead, kUsers}}, true},
        {"the users may set a value", kAdmins, {{0, 0, kAll, kAdmins}, {0, 0, kSetValue, kUsers}}, false},
        {"everyone generically all", kAdmins, {{0, 0, 0x10000000, kEveryone}}, false},
        {"everyone may change the owner", kAdmins, {{0, 0, 0x80000, kEveryone}}, false},
        {"owned by the users", kUsers, {{0, 0, kAll, kAdmins}}, false},
        {"the users' entry inherit-only", kAdmins, {{0, 0, kAll, kAdmins}, {0, 0x0A, kAll, kUsers}}, true},
        {"the users denied", kAdmins, {{1, 0, kAll, kUsers}, {0, 0, kAll, kAdmins}}, true},
        {"an object entry that may grant", kAdmins, {{5, 0, kAll, kAdmins}}, false},
        {"an empty access list", kAdmins, {}, true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Trusted(Descriptor(row.owner, &row.aces)), row.trusted) << row.what;
    // A descriptor with no access list at all grants everything to everyone, so it is refused.
    EXPECT_FALSE(Trusted(Descriptor(kAdmins, nullptr))) << "no access list: everyone may do anything";
}

TEST(JournalTrust, MalformedDescriptorsAreRefused)
{
    const std::vector<Ace> aces = {{0, 0, 0xF003F, kAdmins}};
    const Bytes good = Descriptor(kAdmins, &aces);
    ASSERT_TRUE(Trusted(good));
    // Every strict prefix of a valid descriptor is refused, down to zero bytes.
    for (std::size_t length = 0; length < good.size(); ++length)
        EXPECT_FALSE(OnlyTrustedMayWrite(good.data(), length)) << "cut to " << length;
    struct Row {
        const char* what;
        std::size_t at;
        unsigned char byte;
    } const rows[] = {
        {"another revision", 0, 2},
        {"not self-relative", 3, 0},
        {"the owner's offset past the end", 4, 200},
        {"the owner's SID of another revision", 20, 2},
        {"the owner's SID claiming 16 parts", 21, 16},
        {"the list's offset inside the header", 16, 4},
        {"the list claiming a second entry", 36 + 4, 2},
        {"an entry longer than the list", 36 + 8 + 2, 60},
        {"an entry shorter than its header", 36 + 8 + 2, 4},
    };
    for (const Row& row : rows) {
        Bytes sd = good;
        sd[row.at] = row.byte;
        EXPECT_FALSE(Trusted(sd)) << row.what;
    }
}
