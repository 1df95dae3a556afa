// Decimal size text for disk figures of this computer.
#pragma once

#include <cstdint>
#include <string>

namespace hw {

// "0.5 GB" below one gigabyte, else whole gigabytes ("2 GB").
std::string GB(int64_t bytes);

}  // namespace hw
