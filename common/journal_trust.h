// Who may have written EnumExchangeExt's journals. A journal is written back
// into the Exchange client's extension key with the rights of whoever calls
// next, so a journal is trusted only when no one but those who may write the
// extension key anyway could have written it: the journals' key and each
// journal must be owned by the administrators or the system, and their
// access lists must let no one else write, delete, or change their owner or
// list. Both DLLs check journals (qsetup and qremove), so the rule and the
// security descriptor a run gives its keys are compile-time facts, kept here.
//
// The security descriptors are the self-relative form that RegGetKeySecurity
// gives and RegCreateKeyEx takes: a 20-byte header (revision, control, the
// offsets of owner, group, system list and access list), then the parts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "journal_record.h"

namespace quillet {

// The two principals trusted with journals: the local system (S-1-5-18) and
// the built-in administrators group (S-1-5-32-544), as their SIDs' bytes.
inline constexpr unsigned char kSystemSid[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
inline constexpr unsigned char kAdministratorsSid[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};

// The rights that change a key or what it holds: setting a value, creating a
// subkey or a link, deleting it, changing its access list or its owner, and
// the generic rights that include them.
inline constexpr std::uint32_t kKeyChangingRights = 0x0002 | 0x0004 | 0x0020 | 0x00010000 | 0x00040000 | 0x00080000
                                                    | 0x10000000 | 0x40000000 | 0x02000000;

// The header's bytes, and its control bits.
inline constexpr std::size_t kSecurityHeader = 20;
inline constexpr std::uint16_t kDaclPresent = 0x0004;
inline constexpr std::uint16_t kDaclProtected = 0x1000;
inline constexpr std::uint16_t kSelfRelative = 0x8000;

constexpr std::uint16_t ReadHalf(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// The bytes of the SID at `offset`, when it lies within the descriptor: its
// length, or 0.
constexpr std::size_t SidLength(const unsigned char* sd, std::size_t length, std::size_t offset)
{
    if (offset < kSecurityHeader || offset > length || length - offset < 8 || sd[offset] != 1 || sd[offset + 1] > 15)
        return 0;
    const std::size_t bytes = 8 + 4 * static_cast<std::size_t>(sd[offset + 1]);
    return bytes <= length - offset ? bytes : 0;
}

constexpr bool SameBytes(const unsigned char* a, std::size_t aBytes, const unsigned char* b, std::size_t bBytes)
{
    if (aBytes != bBytes)
        return false;
    for (std::size_t i = 0; i < aBytes; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// Whether the SID of `bytes` bytes is the system's or the administrators'.
constexpr bool IsTrustedSid(const unsigned char* sid, std::size_t bytes)
{
    return SameBytes(sid, bytes, kSystemSid, sizeof kSystemSid)
           || SameBytes(sid, bytes, kAdministratorsSid, sizeof kAdministratorsSid);
}

// Whether a key with this security descriptor (self-relative, `length`
// bytes) can have been written by the system and the administrators alone:
// its owner is one of them, it has an access list (none would let everyone
// in), and no entry of that list that applies to the key lets anyone else
// change it. An entry that denies is no grant; an entry of a kind that can
// grant but is not the plain one is not read, and refuses the key.
constexpr bool OnlyTrustedMayWrite(const unsigned char* sd, std::size_t length)
{
    if (length < kSecurityHeader || sd[0] != 1)
        return false;
    const std::uint16_t control = ReadHalf(sd + 2);
    if ((control & kSelfRelative) == 0 || (control & kDaclPresent) == 0)
        return false;
    const std::size_t owner = ReadWord(sd + 4);
    const std::size_t ownerBytes = SidLength(sd, length, owner);
    if (ownerBytes == 0 || !IsTrustedSid(sd + owner, ownerBytes))
        return false;
    const std::size_t acl = ReadWord(sd + 16);
    if (acl < kSecurityHeader || acl > length || length - acl < 8)
        return false;
    const std::size_t aclBytes = ReadHalf(sd + acl + 2);
    const std::size_t entries = ReadHalf(sd + acl + 4);
    if (aclBytes < 8 || aclBytes > length - acl)
        return false;
    const std::size_t end = acl + aclBytes;
    std::size_t at = acl + 8;
    for (std::size_t i = 0; i < entries; ++i) {
        if (end - at < 8)
            return false;
        const unsigned type = sd[at];
        const unsigned flags = sd[at + 1];
        const std::size_t bytes = ReadHalf(sd + at + 2);
        if (bytes < 8 || bytes > end - at)
            return false;
        const bool denies = type == 1 || type == 6 || type == 10 || type == 12;
        const bool inheritOnly = (flags & 0x08) != 0;
        if (!denies && !inheritOnly) {
            if (type != 0)
                return false;
            const std::uint32_t mask = ReadWord(sd + at + 4);
            const std::size_t sidBytes = SidLength(sd, at + bytes, at + 8);
            if (sidBytes == 0)
                return false;
            if ((mask & kKeyChangingRights) != 0 && !IsTrustedSid(sd + at + 8, sidBytes))
                return false;
        }
        at += bytes;
    }
    return true;
}

// The security descriptor a run gives the journals' key and its journal:
// owned by the administrators, its access list protected from the one of
// HKEY_LOCAL_MACHINE\Software (which, on older systems, lets more users
// write), full access to the system and the administrators and none to
// anyone else, inherited by the journals below.
inline constexpr std::size_t kJournalSecurityBytes = 88;
struct JournalSecurity {
    unsigned char bytes[kJournalSecurityBytes];
};

constexpr JournalSecurity MakeJournalSecurity()
{
    JournalSecurity sd = {};
    unsigned char* const p = sd.bytes;
    constexpr std::size_t owner = kSecurityHeader;
    constexpr std::size_t acl = owner + sizeof kAdministratorsSid;
    p[0] = 1;
    const std::uint16_t control = kSelfRelative | kDaclPresent | kDaclProtected;
    p[2] = static_cast<unsigned char>(control);
    p[3] = static_cast<unsigned char>(control >> 8);
    WriteWord(p + 4, owner);
    WriteWord(p + 16, acl);
    for (std::size_t i = 0; i < sizeof kAdministratorsSid; ++i)
        p[owner + i] = kAdministratorsSid[i];
    p[acl] = 2; // the access list's revision
    p[acl + 2] = static_cast<unsigned char>(kJournalSecurityBytes - acl);
    p[acl + 4] = 2; // entries
    std::size_t at = acl + 8;
    const unsigned char* const sids[2] = {kSystemSid, kAdministratorsSid};
    const std::size_t sidBytes[2] = {sizeof kSystemSid, sizeof kAdministratorsSid};
    for (int e = 0; e < 2; ++e) {
        p[at] = 0;        // allows
        p[at + 1] = 0x02; // inherited by subkeys
        p[at + 2] = static_cast<unsigned char>(8 + sidBytes[e]);
        WriteWord(p + at + 4, 0xF003F); // KEY_ALL_ACCESS
        for (std::size_t i = 0; i < sidBytes[e]; ++i)
            p[at + 8 + i] = sids[e][i];
        at += 8 + sidBytes[e];
    }
    return sd;
}

} // namespace quillet
