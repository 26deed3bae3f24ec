// Readable names for the codes of the public interface: input and output
// record types, query codes and status codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qvsdm::tools {

// Names without the sdIn / sdOut / sdQuery prefix ("ParaBegin", "Text").
std::optional<std::string_view> inputRecordName(int16_t type);
std::optional<std::string_view> outputRecordName(int16_t type);
std::optional<std::string_view> queryName(int16_t code);
// The full sdErr name of a negative status ("sdErrUnbalanced").
std::optional<std::string_view> statusName(int16_t status);

// Look-ups by name ignore case.
std::optional<int16_t> inputRecordByName(std::string_view name);
std::optional<int16_t> queryByName(std::string_view name);

// "Text" for a known input type, else the number.
std::string inputRecordLabel(int16_t type);
std::string outputRecordLabel(int16_t type);
// "-1006 sdErrUnbalanced", or the bare number when it has no name.
std::string statusLabel(int16_t status);

} // namespace qvsdm::tools
