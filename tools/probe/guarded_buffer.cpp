/*
 * Lays the room and the guard out in one vector filled with the guard byte and copies the caller's
 * content to its front. Reads split it at room_: contents and text see the room, and guardIntact
 * checks the rest.
 */
#include "guarded_buffer.h"

#include <algorithm>
#include <cstring>

namespace probe {

GuardedBuffer::GuardedBuffer(std::string_view content, std::size_t room, std::size_t guard)
    : bytes_(room + guard, kGuardByte), room_(room)
{
    std::memcpy(bytes_.data(), content.data(), content.size());
}

GuardedBuffer GuardedBuffer::Text(std::string_view text, std::size_t guard)
{
    GuardedBuffer buffer(text, text.size() + 1, guard);
    // The room is the text plus one, so this NUL is its last byte: for "ab" the NUL is at 2 and
    // the guard starts at 3.
    buffer.bytes_[text.size()] = 0;
    return buffer;
}

GuardedBuffer GuardedBuffer::Data(std::string_view bytes, std::size_t guard)
{
    return GuardedBuffer(bytes, bytes.size(), guard);
}

GuardedBuffer GuardedBuffer::Room(std::size_t room, std::size_t guard)
{
    return GuardedBuffer({}, room, guard);
}

std::uint32_t GuardedBuffer::argument()
{
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(bytes_.data()));
}

std::string GuardedBuffer::contents() const
{
    return std::string(reinterpret_cast<const char*>(bytes_.data()), room_);
}

std::string GuardedBuffer::text() const
{
    const auto* begin = reinterpret_cast<const char*>(bytes_.data());
    // strnlen stops at room_, so a callee that overwrote the NUL yields the whole room, never
    // guard bytes.
    return std::string(begin, strnlen(begin, room_));
}

std::string GuardedBuffer::all() const
{
    return std::string(bytes_.begin(), bytes_.end());
}

bool GuardedBuffer::guardIntact() const
{
    return std::all_of(bytes_.begin() + static_cast<std::ptrdiff_t>(room_), bytes_.end(),
                       [](unsigned char b) { return b == kGuardByte; });
}

} // namespace probe
