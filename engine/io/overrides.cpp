/*
 * Checks environment variables against one table of permitted values, and answers whether a
 * variable holds a given value. checkOverrides() throws at the first unlisted value, with a
 * message built from the same table. overrideIs() does not consult the table: a mistyped value
 * merely compares unequal there.
 */
#include "engine/io/overrides.h"

#include <cstring>
#include <optional>
#include <string>

#include "engine/io/environment.h"
#include "engine/io/error.h"

namespace dulo {
namespace {

struct Choice {
  const char* value;
  const char* meaning;
};

struct Variable {
  const char* name;
  Choice choices[2];  // a null value ends the list
  const char* unsetMeaning;
};

constexpr Variable kVariables[] = {
    {kCrc32Override, {{"scalar", "the portable CRC-32 routine"}, {}}, "the processor's routine"},
    {kSha256Override, {{"scalar", "the portable SHA-256 routine"}, {}}, "the processor's routine"},
    {kNoRollOverride,
     {{"1", "plain reads in the moved-data search"}, {"0", "the rolling CRC-32"}},
     "the rolling CRC-32"},
};

bool accepted(const Variable& variable, const char* value) {
  // Set but empty passes like unset; overrideIs() then matches none of the listed values either.
  if (value[0] == '\0') return true;
  for (const Choice& choice : variable.choices) {
    // A row with one choice leaves the second zero-initialized, and strcmp must not get that null.
    if (choice.value != nullptr && std::strcmp(choice.value, value) == 0) return true;
  }
  return false;
}

std::string refusal(const Variable& variable, const char* value) {
  std::string text =
      std::string("Unknown value \"") + value + "\" for " + variable.name + ": it takes ";
  for (const Choice& choice : variable.choices) {
    if (choice.value == nullptr) continue;
    text += std::string("\"") + choice.value + "\" (" + choice.meaning + "), ";
  }
  // For the CRC-32 row the list ends: "scalar" (the portable CRC-32 routine), or no value (the
  // processor's routine).
  return text + "or no value (" + variable.unsetMeaning + ").";
}

}  // namespace

void checkOverrides() {
  for (const Variable& variable : kVariables) {
    const std::optional<std::string> value = environmentVariable(variable.name);
    if (value && !accepted(variable, value->c_str())) {
      throw UsageError(refusal(variable, value->c_str()));
    }
  }
}

bool overrideIs(const char* name, const char* value) {
  const std::optional<std::string> set = environmentVariable(name);
  return set && *set == value;
}

}  // namespace dulo
