/*
 * Translates an offline reason into its address name or its log wording through one table, so a
 * new reason needs a row there as well as an enum value.
 */
#include "window/offline_reason.hpp"

#include <array>

namespace quillmark {
namespace {

struct ReasonRow {
  OfflineReason reason;
  std::string_view name;
  std::string_view description;
};

constexpr std::array kReasons = {
    ReasonRow{OfflineReason::NoNetwork, "no-network", "no network"},
    ReasonRow{OfflineReason::Unreachable, "unreachable", "server unreachable"},
    ReasonRow{OfflineReason::Certificate, "certificate", "certificate problem"},
    ReasonRow{OfflineReason::ServerError, "server-error", "server error"},
};

const ReasonRow& row_of(OfflineReason reason) {
  for (const ReasonRow& row : kReasons) {
    if (row.reason == reason) return row;
  }
  // A reason without a row reads as "unreachable"; the index depends on the order of the rows.
  return kReasons[1];
}

}  // namespace

std::string_view offline_reason_name(OfflineReason reason) {
  return row_of(reason).name;
}

std::string_view offline_reason_description(OfflineReason reason) {
  return row_of(reason).description;
}

}  // namespace quillmark
