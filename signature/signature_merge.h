#pragma once

#include <string>
#include <vector>

#include "sketch/sketch_params.h"

namespace stsketch {

// Merges signature files of one sketch kind (`params`) record by record on
// (timestamp, region): each output record unites the payloads of the inputs'
// records with that key (OR for PCSA, the register union for HLL and ULL,
// query_union.h), in (timestamp, region) order, then the terminator. The files
// of shards of one stream split by airplanes merge into exactly the file of
// the whole stream, since a group's sketch is the union of its shards'.
//
// Every input must hold its records in strictly increasing (timestamp,
// region) order, as the signature computation writes them. The output is
// written under a temporary name and renamed only when complete
// (base/atomic_output.h) with its sidecar (signature_meta.h: the sketch and a
// "merged" line naming the inputs); an output that is one of the inputs is
// refused.
// Gives up through bail_out,
// naming the file and record, when an input cannot be opened, is damaged or
// out of order, or the output cannot be written. Progress goes to standard
// output. REQUIRES: as SketchUnion.
void merge_signature_files(const std::vector<std::string>& inputs, const std::string& output,
                           const SketchParams& params);

}  // namespace stsketch
