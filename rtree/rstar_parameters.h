#pragma once

// The R*-tree's tuning constants, with the reasons for their values.

namespace stsketch {

// Forced reinsertion moves this share of an overflowing data node's entries
// (those farthest from the node's centre) out and inserts them again, once
// per tree insertion: p = 30 % of the node's entries is the share that Beckmann
// et al. found best for both range and point queries on their data; fewer
// barely reorganise the node, more approach a rebuild of it.
inline constexpr double kReinsertShare = 0.3;

// The least share of entries in each group of a split (m = 40 % of the
// entries that overflowed), and of slots in a node other than the root after
// a deletion (below it the node is dissolved and its entries reinserted):
// 40 % is the minimum fill that gave the R*-tree its best query performance;
// nearer 50 % the split has few distributions to choose from, nearer 0 %
// nodes stay nearly empty.
inline constexpr double kMinimumFill = 0.4;

// A node overflows (splits, or at the data level first reinserts) when an
// insertion brings it to max_entries - 1 entries, one before its block is
// full, as the tree's first design did: the last slot of a node block is never
// used, so a node at rest holds at most max_entries - 2 entries (what the
// packed build fills and the integrity check allows). Another rule would give
// other tree files.
inline int overflow_count(int max_entries) { return max_entries - 1; }
inline int most_entries_at_rest(int max_entries) { return max_entries - 2; }

}  // namespace stsketch
