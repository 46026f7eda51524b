/*
 * Performs a k-way merge of sorted signature files with one pending record per input. Each round
 * picks the least key among the live heads, unites the payloads of all heads at that key, moves
 * those heads on and writes one record. Payloads come packed from the file, are expanded to the
 * memory form for the union and packed again for the output. The target is committed together with
 * its sidecar only after the writer has finished.
 */
#include "signature/signature_merge.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>

#include "base/atomic_output.h"
#include "base/report.h"
#include "base/text_sink.h"
#include "signature/query_union.h"
#include "signature/signature_file.h"
#include "signature/signature_meta.h"

namespace stsketch {

namespace {

// One input with its next record.
struct Head {
  std::unique_ptr<SignatureFileReader> reader;
  std::string path;
  bool live = false;
  long record = 0;  // records read
  std::pair<std::int32_t, std::int32_t> key;
  std::vector<unsigned char> packed;
};

// The new key is compared with the one this head held before, so an equal key within one file is
// refused too: (5, 2) after (5, 2) stops the run, (5, 3) goes on. The first record skips the
// check, because `before` then holds just the initial zeros.
void advance(Head& head) {
  const std::pair<std::int32_t, std::int32_t> before = head.key;
  const SignatureFileReader::Status status =
      head.reader->next(&head.key.first, &head.key.second, head.packed.data());
  if (status == SignatureFileReader::Status::kDamaged) {
    bail_out(("the signature file is damaged: " + head.reader->message() + "\n").c_str());
  }
  head.live = status == SignatureFileReader::Status::kRecord;
  if (!head.live) return;
  ++head.record;
  if (head.record > 1 && !(before < head.key)) {
    bail_out((head.path + ": record " + std::to_string(head.record) +
              ": not after the record before it in (timestamp, region) order\n")
                 .c_str());
  }
}

}  // namespace

void merge_signature_files(const std::vector<std::string>& inputs, const std::string& output,
                           const SketchParams& params) {
  std::vector<Head> heads(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    heads[i].path = inputs[i];
    heads[i].reader = std::make_unique<SignatureFileReader>(inputs[i], params.payload_bytes());
    if (!heads[i].reader->is_open()) {
      bail_out(("could not open the signature file " + inputs[i] + "\n").c_str());
    }
    heads[i].packed.resize(static_cast<std::size_t>(params.payload_bytes()));
  }
  AtomicOutput target(output, inputs);
  require_open(target, "could not create the merged file\n");
  SignatureFileWriter out(target.path(), params.payload_bytes());
  if (!out.is_open()) bail_out(("could not create " + output + "\n").c_str());

  sayf("merging %zu signature files...\n", inputs.size());
  for (Head& head : heads) advance(head);
  SketchUnion merged(params);
  std::vector<unsigned char> payload(static_cast<std::size_t>(params.memory_bytes()));
  std::vector<unsigned char> packed(static_cast<std::size_t>(params.payload_bytes()));
  long written = 0;
  for (;;) {
    const Head* least = nullptr;
    for (const Head& head : heads) {
      if (head.live && (least == nullptr || head.key < least->key)) least = &head;
    }
    // No head is live, so the inputs are used up; an empty input simply never becomes live.
    if (least == nullptr) break;
    // A copy, because advancing the head `least` points to overwrites its key while the loop below
    // still compares the other heads with it.
    const std::pair<std::int32_t, std::int32_t> key = least->key;
    merged.clear();
    for (Head& head : heads) {
      if (!head.live || head.key != key) continue;
      std::string reason;
      if (!to_memory_payload(params, head.packed.data(), payload.data(), &reason)) {
        bail_out(
            (head.path + ": record " + std::to_string(head.record) + ": " + reason + "\n").c_str());
      }
      merged.add(payload.data());
      // One step per head is enough: keys strictly increase within a file, so the next record
      // cannot belong to this round.
      advance(head);
    }
    to_file_payload(params, merged.payload().data(), packed.data());
    out.write(key.first, key.second, packed.data());
    ++written;
  }
  if (!out.finish()) bail_out(("could not write " + output + "\n").c_str());
  // The sidecar: the sketch, and the files merged (when a line holds them).
  SignatureMeta meta = meta_of(params, false);
  std::string sources;
  for (const std::string& input : inputs) sources += (sources.empty() ? "" : " ") + input;
  if (sources.find('\n') == std::string::npos) meta.extra.emplace_back("merged", sources);
  commit_with_sidecar(target, output, meta, "", inputs);
  sayf("\twrote %ld records\n", written);
}

}  // namespace stsketch
