// deflate_join.h - whole raw deflate streams, compressed apart, made into one.
//
// A compressor that takes no dictionary and cannot flush (libdeflate) gives each piece as a whole
// stream whose last block is marked final and ends somewhere inside its last byte. Such a stream
// becomes the front of a longer one when that mark is cleared and an empty stored block (three
// header bits, zeros up to the byte boundary, then LEN 0000 and NLEN FFFF) follows its last block:
// the next stream then starts on a byte of its own. Finding the last block means walking every
// block, Huffman codes included, without writing out what they decode to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rbm::deflate {

// Turns `stream`, one whole raw deflate stream, into one that another stream may follow. Returns
// false, leaving `stream` as it was, when it is not a well-formed deflate stream.
bool MakeJoinable(std::vector<std::uint8_t>& stream);

}  // namespace rbm::deflate
