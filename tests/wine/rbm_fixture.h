// rbm_fixture.h - RBM files for the tests, made from a seed so every run gets the same bytes.
#pragma once

#include <cstdint>
#include <vector>

// An RBM file of width x height pixels whose stream mixes literal tokens and copy tokens of every
// run length, mostly repeating pixels already written (overlapping runs too), now and then
// reaching before the image's start. It starts with a literal, so even a tiny image is not all
// black. The stream covers the whole image; its last copy may run past the end, which the
// decoder cuts off.
std::vector<std::uint8_t> MakeRbmFixture(std::uint16_t width, std::uint16_t height);
