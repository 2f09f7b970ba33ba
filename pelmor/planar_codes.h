// The codes of a plane row of a source body, one set for the decoder and
// the encoder alike: planar_decode.cpp sets out what each one means.
#pragma once

constexpr int kOpLongRun = 0;                    // n, then v when n < 128
constexpr int kOpShortRunLast = 7;               // 1..7: c copies of v
constexpr int kOneEntryRun = 1;                  // the shortest: one copy
constexpr int kOpShortReferenceLast = 14;        // 8..14: c - 6 reference copies
constexpr int kShortReferenceBias = 6;
constexpr int kOpPlaneCopy = 15;                 // n: count and source plane
constexpr int kFirstLiteral = kOpPlaneCopy + 1;  // 16..255: the byte itself
constexpr int kCountFlag = 128;                  // in n: reference run / plane 1 copy
constexpr int kReferenceRowsUp = 4;              // a reference run reads four rows up
