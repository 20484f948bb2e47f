// The errors that a script run reports: one exception type whose text is shown to the user
// as it stands, with the script name and line appended where the place is known.
#pragma once

#include <stdexcept>
#include <string>

namespace skalora::engine {

class ScriptError : public std::runtime_error {
public:
    explicit ScriptError(const std::string& message, bool located = false)
        : std::runtime_error(message), located_(located) {}

    // True once the script name and line have been appended, so outer layers leave it alone.
    bool located() const { return located_; }

private:
    bool located_;
};

// Appends "(<script>, line L)" the way evaluation errors name their place.
ScriptError locatedError(const std::string& message, const std::string& scriptName, int line);

} // namespace skalora::engine
