// Reads typed values from a fuzz input, front to back; once the input is used
// up every read returns 0, so any byte string is a valid program.
#ifndef SUBOUT_FUZZ_FUZZ_INPUT_H
#define SUBOUT_FUZZ_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

struct FuzzInput {
    const uint8_t *data;
    size_t size;

    bool Empty() const { return size == 0; }

    uint64_t Bits(size_t bytes) {
        uint64_t v = 0;
        for (size_t i = 0; i < bytes && size > 0; ++i) {
            v |= static_cast<uint64_t>(*data) << (8 * i);
            ++data;
            --size;
        }
        return v;
    }
    uint8_t U8() { return static_cast<uint8_t>(Bits(1)); }
    uint16_t U16() { return static_cast<uint16_t>(Bits(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Bits(4)); }
    int64_t I64() { return static_cast<int64_t>(Bits(8)); }
    bool Bool() { return (U8() & 1) != 0; }
    // Up to n bytes copied into out; returns how many there were.
    size_t Bytes(uint8_t *out, size_t n) {
        size_t take = n < size ? n : size;
        if (take > 0) {
            memcpy(out, data, take);
        }
        data += take;
        size -= take;
        return take;
    }
};

// Two's-complement sum, as the device computes it, without overflow.
inline int64_t WrapAdd(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

// Values that break careless arithmetic on time stamps, offsets and clocks.
inline int64_t PickTime(FuzzInput &in, int64_t recent) {
    switch (in.U8() % 10) {
        case 0:
            return INT64_MIN;
        case 1:
            return INT64_MAX;
        case 2:
            return -1;
        case 3:
            return 0;
        case 4:
            return recent;
        case 5:
            return WrapAdd(recent, static_cast<int8_t>(in.U8()));
        case 6:
            return WrapAdd(recent, -5001);
        case 7:
            return static_cast<int16_t>(in.U16());
        default:
            return in.I64();
    }
}

inline uint32_t PickDuration(FuzzInput &in) {
    switch (in.U8() % 6) {
        case 0:
            return 0;
        case 1:
            return 0xFFFFFFFFu;
        case 2:
            return 29 + in.U8() % 3;
        case 3:
            return in.U16();
        default:
            return in.U32();
    }
}

inline uint32_t PickKind(FuzzInput &in) {
    switch (in.U8() % 8) {
        case 0:
        case 1:
            return 0;
        case 2:
        case 3:
            return 1;
        case 4:
        case 5:
            return 2;
        case 6:
            return 3;
        default:
            return in.U32();
    }
}

#endif
