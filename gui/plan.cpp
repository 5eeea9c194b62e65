// Pairing the rows of the file list into the items of a run.
#include "gui/plan.h"

#include <string_view>
#include <unordered_map>

#include "engine/container/recovery_naming.h"
#include "engine/io/fs.h"

namespace dulo {

namespace {

// The recovery rows that share one key, in row order, with the first that may
// still be free. Claims are never taken back, so the cursor only moves on.
struct Bucket {
  std::vector<std::size_t> rows;
  std::size_t next = 0;
};

using Index = std::unordered_map<std::string_view, Bucket>;

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

class Pairer {
 public:
  Pairer(const FileList& list, const FileProbe& exists)
      : list_(list),
        exists_(exists),
        claimedBy_(list.size(), kNone),
        taken_(list.size(), kNone),
        chosen_(list.size()) {
    for (std::size_t row = 0; row < list.size(); ++row) {
      const FileEntry& e = list[row];
      if (!e.isRecovery) continue;
      byKey_[e.key].rows.push_back(row);
      byName_[e.nameKey].rows.push_back(row);
      if (e.isContainer) byHash_[hashKey(e.nameHash)].rows.push_back(row);
    }
  }

  void pair() {
    std::vector<bool> served(list_.size(), false);
    // Every data row first gets its own "<file>.recovery" from the list, so
    // an earlier row of the same name cannot take it away by a weaker rule.
    for (std::size_t d = 0; d < list_.size(); ++d) {
      if (list_[d].isRecovery) continue;
      const std::size_t r = firstFree(byKey_, list_[d].ownRecoveryKey);
      if (r != kNone) served[d] = take(d, r);
    }
    for (std::size_t d = 0; d < list_.size(); ++d) {
      if (list_[d].isRecovery || served[d]) continue;
      const FileEntry& e = list_[d];
      std::size_t r = firstFree(byName_, e.nameRecoveryKey);
      if (r == kNone) r = firstFree(byHash_, hashKey(e.hashOfName));
      // The disk only matters when it would change the choice.
      if ((r != kNone || !e.partner.empty()) && exists_(recoveryFileFor(e.path))) {
        chosen_[d] = recoveryFileFor(e.path);
      } else if (r != kNone) {
        take(d, r);
      } else {
        chosen_[d] = e.partner;
      }
    }
  }

  Plan items(Cmd cmd) const {
    Plan plan;
    for (std::size_t row = 0; row < list_.size(); ++row) {
      const FileEntry& e = list_[row];
      const auto at = static_cast<std::int64_t>(row);
      if (claimedBy_[row] != kNone) {
        plan.absorbed.emplace(at, static_cast<std::int64_t>(claimedBy_[row]));
      } else if (cmd == Cmd::Create) {
        // Create refuses a recovery file as its input: planning it would
        // only end in a failure that is none.
        if (isRecoveryFileName(e.path)) {
          plan.recoveryLeftOut.push_back(at);
        } else {
          plan.items.push_back({at, e.path, {}});
        }
      } else if (e.isRecovery && !e.partner.empty()) {
        const bool atDefault = e.key == keyOf(recoveryFileFor(e.partner));
        plan.items.push_back({at, e.partner, atDefault ? std::string() : e.path});
      } else if (e.isRecovery) {
        plan.items.push_back({at, e.path, {}});
      } else {
        const std::size_t r = taken_[row];
        const std::string& recovery = r != kNone ? list_[r].path : chosen_[row];
        const bool atDefault =
            r != kNone ? list_[r].key == e.ownRecoveryKey
                       : !recovery.empty() && keyOf(recovery) == e.ownRecoveryKey;
        plan.items.push_back({at, e.path, atDefault ? std::string() : recovery});
      }
    }
    return plan;
  }

 private:
  static std::string_view hashKey(const std::array<std::uint8_t, 16>& hash) {
    return {reinterpret_cast<const char*>(hash.data()), hash.size()};
  }

  std::size_t firstFree(Index& index, std::string_view key) {
    const auto it = index.find(key);
    if (it == index.end()) return kNone;
    Bucket& bucket = it->second;
    while (bucket.next < bucket.rows.size() && claimedBy_[bucket.rows[bucket.next]] != kNone) {
      ++bucket.next;
    }
    return bucket.next < bucket.rows.size() ? bucket.rows[bucket.next] : kNone;
  }

  bool take(std::size_t d, std::size_t r) {
    claimedBy_[r] = d;
    taken_[d] = r;
    return true;
  }

  const FileList& list_;
  const FileProbe& exists_;
  std::vector<std::size_t> claimedBy_;  // recovery row -> the data row that took it
  std::vector<std::size_t> taken_;      // data row -> the recovery row it took
  std::vector<std::string> chosen_;     // data row -> its own or its partner, when it took none
  Index byKey_, byName_, byHash_;
};

}  // namespace

bool regularFileExists(const std::string& path) { return fs::isRegularFile(path); }

Plan plan(const FileList& list, Cmd cmd, const FileProbe& exists) {
  if (cmd == Cmd::Hash) {
    // Recovery files are hashed like any file.
    Plan plan;
    plan.items.reserve(list.size());
    for (std::size_t row = 0; row < list.size(); ++row) {
      plan.items.push_back({static_cast<std::int64_t>(row), list[row].path, {}});
    }
    return plan;
  }
  Pairer pairer(list, exists);
  pairer.pair();
  return pairer.items(cmd);
}

}  // namespace dulo
