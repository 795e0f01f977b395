// Lets a short fuzz input stand for a long one: 0xFF n m repeats the bytes' last m % 8 + 1 over
// n * 4096 more (n = 0, or nothing before it: the byte m once), up to `most` bytes in all.
#pragma once

#include <QByteArray>

#include <algorithm>
#include <cstddef>
#include <cstdint>

inline QByteArray repeatedBytes(const std::uint8_t* data, std::size_t size, qsizetype most)
{
    QByteArray bytes;
    for (std::size_t i = 0; i < size && bytes.size() < most; ++i) {
        if (data[i] != 0xFF || i + 2 >= size) {
            bytes.append(char(data[i]));
            continue;
        }
        const std::uint8_t count = data[i + 1];
        const std::uint8_t pattern = data[i + 2];
        i += 2;
        if (count == 0 || bytes.isEmpty()) {
            bytes.append(char(pattern));
            continue;
        }
        const QByteArray unit = bytes.right(pattern % 8 + 1);
        const qsizetype end = std::min(bytes.size() + qsizetype(count) * 4096, most);
        bytes.reserve(end);
        while (bytes.size() < end) bytes.append(unit.constData(), std::min(unit.size(), end - bytes.size()));
    }
    return bytes;
}
