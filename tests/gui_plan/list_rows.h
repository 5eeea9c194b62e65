// File lists for planning tests, built from row descriptions instead of
// files: what a row's head said is given, not read.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/container/container.h"
#include "gui/file_entry.h"

namespace dulo::test {

struct Row {
  Row(const char* path, std::string containerFor = {}, std::string partner = {})
      : path(path), containerFor(std::move(containerFor)), partner(std::move(partner)) {}

  std::string path;
  // Empty: no container head. Otherwise the row is a separate container made
  // for a file of this name.
  std::string containerFor;
  std::string partner;
};

inline FileEntry entryOfRow(const Row& row) {
  std::array<std::uint8_t, 16> hash{};
  const bool isContainer = !row.containerFor.empty();
  if (isContainer) Container::nameHashOf(row.containerFor, hash.data());
  FileEntry entry = entryOf(row.path, isContainer, hash);
  entry.partner = row.partner;
  return entry;
}

inline FileList listOf(const std::vector<Row>& rows) {
  FileList list;
  for (const Row& row : rows) list.append(entryOfRow(row));
  return list;
}

}  // namespace dulo::test
