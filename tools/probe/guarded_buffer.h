// A buffer handed to a callee with guard bytes behind the room it was given:
// a write past that room shows as a changed guard byte afterwards, without
// waiting for a crash. The room itself starts as the caller's bytes (a text
// and its NUL, or data) or as guard bytes for the callee to fill.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace probe {

class GuardedBuffer {
public:
    static constexpr unsigned char kGuardByte = 0xBD;
    static constexpr std::size_t kGuardSize = 16;

    // The text and its NUL, then the guard.
    static GuardedBuffer Text(std::string_view text, std::size_t guard = kGuardSize);
    // The bytes as they are, without a NUL, then the guard.
    static GuardedBuffer Data(std::string_view bytes, std::size_t guard = kGuardSize);
    // `room` bytes of the guard byte for the callee to fill, then the guard.
    static GuardedBuffer Room(std::size_t room, std::size_t guard = kGuardSize);

    char* data() { return reinterpret_cast<char*>(bytes_.data()); }
    unsigned char* bytes() { return bytes_.data(); }
    // The buffer's address as a 32-bit argument.
    std::uint32_t argument();

    std::size_t room() const { return room_; }
    // The room's bytes as they are now.
    std::string contents() const;
    // The room up to its first NUL; all of it when the NUL is gone.
    std::string text() const;
    // The room and the guard.
    std::string all() const;
    bool guardIntact() const;

private:
    GuardedBuffer(std::string_view content, std::size_t room, std::size_t guard);

    std::vector<unsigned char> bytes_;
    std::size_t room_;
};

} // namespace probe
