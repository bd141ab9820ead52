// piece_writer: the base of the encoders that write into room claimed from the stream a piece
// at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/byte_stream.h"
#include "read_ahead.h"

namespace zq::encoding {

// Writes into the room it claims from the stream, 4 KiB (or what a piece needs) at a time, so
// that most bytes go out without a bounds check of their own; what was written goes to the
// stream when the room is used up and when the writer ends. Once the stream refuses room
// nothing more is written and failed_ is set, for the encoder to report where it would have
// checked the stream.
class piece_writer {
protected:
    // With ask_ahead, each piece claimed asks for the output lines ahead of it (prefetch_output):
    // the bencoding and JSON writers gain by it at both sizes; the binary writer, whose walk
    // asks for its tree ahead in stages of its own, measured 6% slower at 16 MiB with it.
    explicit piece_writer(byte_ostream& out, bool ask_ahead = false)
        : out_(out), failed_(out.fail()), ask_ahead_(ask_ahead) {}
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
        if (ask_ahead_) prefetch_output(out_, min_piece); // this piece's lines and the next's
        return p;
    }
    // The position of the next byte in the whole output.
    size_t offset() const { return out_.size() + size_t(w_ - start_); }
    // Replaces n bytes written before at offset at, whether they still lie in the room or
    // went to the stream already.
    void overwrite(size_t at, const char* bytes, size_t n) {
        if (start_ && at >= out_.size())
            std::memcpy(start_ + (at - out_.size()), bytes, n);
        else
            out_.overwrite(at, bytes, n);
    }
    [[gnu::always_inline]] void put(char c) {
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
    bool ask_ahead_;
};

} // namespace zq::encoding
