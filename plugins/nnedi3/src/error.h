#pragma once

#include <stdexcept>
#include <string>

namespace skalora::nnedi3 {

// Every failure of the filter reaches the script as one message; the text names the filter.
class Nnedi3Error : public std::runtime_error {
public:
    explicit Nnedi3Error(const std::string& message) : std::runtime_error(message) {}
};

} // namespace skalora::nnedi3
