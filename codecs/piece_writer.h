// piece_writer: the base of the encoders that write into room claimed from the stream a piece
// at a time, and the decimal digits they write.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/byte_stream.h"

namespace zq::encoding {

// Two decimal digits for each number below 100.
inline constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes v in decimal at d (room for 20 bytes); returns the end.
inline char* write_decimal(char* d, uint64_t v) {
    unsigned n = 1;
    for (uint64_t rest = v; rest >= 10; rest /= 10) ++n;
    char* p = d + n;
    while (v >= 100) {
        const unsigned pair = unsigned(v % 100) * 2;
        v /= 100;
        *--p = digit_pairs[pair + 1];
        *--p = digit_pairs[pair];
    }
    if (v >= 10) {
        *--p = digit_pairs[v * 2 + 1];
        *--p = digit_pairs[v * 2];
    } else {
        *--p = char('0' + v);
    }
    return d + n;
}

// Writes into the room it claims from the stream, 4 KiB (or what a piece needs) at a time, so
// that most bytes go out without a bounds check of their own; what was written goes to the
// stream when the room is used up and when the writer ends. Once the stream refuses room
// nothing more is written and failed_ is set, for the encoder to report where it would have
// checked the stream.
class piece_writer {
protected:
    explicit piece_writer(byte_ostream& out) : out_(out), failed_(out.fail()) {}
    ~piece_writer() { flush(); }
    piece_writer(const piece_writer&) = delete;
    piece_writer& operator=(const piece_writer&) = delete;

    // Room for n bytes at w_, or null once the stream has failed; the writer moves w_ past
    // what it wrote there.
    char* room(size_t n) {
        if (size_t(end_ - w_) >= n) return w_;
        flush();
        if (failed_) return nullptr;
        size_t piece = n > min_piece ? n : min_piece;
        if (piece > byte_ostream::max_size - out_.size()) piece = n; // the last bytes there are
        char* p = out_.claim(piece);
        if (!p) {
            failed_ = true;
            return nullptr;
        }
        start_ = w_ = p;
        end_ = p + piece;
        return p;
    }
    void put(char c) {
        if (char* d = room(1)) {
            *d = c;
            w_ = d + 1;
        }
    }

    byte_ostream& out_;
    bool failed_;
    char* w_ = nullptr; // the write position in the claimed room

private:
    // Hands what was written to the stream.
    void flush() {
        if (w_ != start_) out_.commit(size_t(w_ - start_));
        start_ = w_ = end_ = nullptr;
    }

    static constexpr size_t min_piece = 4096;

    char* start_ = nullptr; // the claimed room: written from start_ to w_, up to end_
    char* end_ = nullptr;
};

} // namespace zq::encoding
