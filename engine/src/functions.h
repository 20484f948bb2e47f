// The table of callable functions (built-in and from plug-ins) and the rules that bind a call's
// arguments to a function's parameters.
#pragma once

#include "value.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace skalora::engine {

class Environment;

struct Parameter {
    std::string name; // empty for required positional parameters
    ValueType type = ValueType::None;
    bool optional = false;
    bool repeated = false; // "+": this parameter takes all remaining positional arguments
};

// Parses a parameter list such as "c[rfactor]i[cshift]s[ep0]f" (see docs/plugin-interface.md).
// Throws ScriptError on a malformed list.
std::vector<Parameter> parseParameterList(const std::string& parameterList);

struct CallArgument {
    std::string name; // empty for positional
    Value value;
};

// The arguments of a call, one per parameter in declaration order (None when not given). A
// repeated parameter collects its values in `rest`.
struct BoundArguments {
    std::vector<Value> values;
    std::vector<Value> rest;
    const Value& operator[](std::size_t i) const { return values[i]; }
};

using FunctionBody = std::function<Value(const BoundArguments&, Environment&)>;

struct Function {
    std::string name; // as registered, for messages
    std::vector<Parameter> parameters;
    FunctionBody body;
};

// Binds `arguments` to `function`'s parameters. Returns nothing when the arguments do not fit
// (the caller may retry with `last`); throws ScriptError for named-argument mistakes, which no
// retry can mend.
std::optional<BoundArguments> bindArguments(const Function& function,
                                            const std::vector<CallArgument>& arguments);

class FunctionTable {
public:
    // A later registration of the same name (in any case) replaces the earlier one.
    void add(const std::string& name, const std::string& parameterList, FunctionBody body);
    const Function* find(const std::string& name) const;

private:
    std::map<std::string, Function> functions_;
};

std::string lowercase(std::string text);
bool equalsIgnoringCase(const std::string& a, const std::string& b);

} // namespace skalora::engine
