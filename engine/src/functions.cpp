/*
 * Turns parameter lists into typed parameters, stores functions by name, and matches a call's
 * arguments to them. FunctionTable::add parses the list once at registration; bindArguments later
 * works on the parsed result for each call. Function and parameter names are compared without
 * regard to case throughout, by way of lowercase. The values bound to a call keep the order of the
 * declaration, so a function body can index them by position.
 */
#include "functions.h"

#include "script_error.h"

#include <algorithm>
#include <cctype>

namespace skalora::engine {

std::string lowercase(std::string text) {
    // The lambda takes an unsigned char because std::tolower is undefined for negative values
    // other than EOF, which a plain char may hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    return lowercase(a) == lowercase(b);
}

// Each turn of the loop reads one parameter: an optional name in brackets, a type letter, and
// perhaps a "+". So "c[rfactor]i" gives a required clip and then an optional int named rfactor.
std::vector<Parameter> parseParameterList(const std::string& parameterList) {
    std::vector<Parameter> parameters;
    std::size_t i = 0;
    const auto malformed = [&](const std::string& why) {
        return ScriptError("Malformed parameter list \"" + parameterList + "\": " + why);
    };
    while (i < parameterList.size()) {
        Parameter parameter;
        if (parameterList[i] == '[') {
            const std::size_t close = parameterList.find(']', i);
            if (close == std::string::npos || close == i + 1)
                throw malformed("unclosed or empty name");
            parameter.name = parameterList.substr(i + 1, close - i - 1);
            for (const char c : parameter.name)
                if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
                    throw malformed("bad character in a name");
            parameter.optional = true;
            i = close + 1;
        } else if (!parameters.empty() && parameters.back().optional) {
            throw malformed("a required parameter follows an optional one");
        }
        // Reached when the list ends right after a closing bracket, as in "c[x]"; without this
        // test the switch would read past the last letter.
        if (i >= parameterList.size())
            throw malformed("a name without a type");
        switch (parameterList[i]) {
        case 'c':
            parameter.type = ValueType::Clip;
            break;
        case 'i':
            parameter.type = ValueType::Int;
            break;
        case 'f':
            parameter.type = ValueType::Float;
            break;
        case 'b':
            parameter.type = ValueType::Bool;
            break;
        case 's':
            parameter.type = ValueType::String;
            break;
        default:
            throw malformed(std::string("unknown type letter '") + parameterList[i] + "'");
        }
        ++i;
        if (i < parameterList.size() && parameterList[i] == '+') {
            if (parameter.optional)
                throw malformed("only required parameters may repeat");
            parameter.repeated = true;
            ++i;
        }
        // Names differing only in case count as the same, since bindArguments could not tell them
        // apart. Unnamed parameters are skipped.
        for (const auto& earlier : parameters)
            if (!parameter.name.empty() && equalsIgnoringCase(earlier.name, parameter.name))
                throw malformed("the name \"" + parameter.name + "\" appears twice");
        parameters.push_back(std::move(parameter));
    }
    return parameters;
}

namespace {

// Converts a value to the parameter's type where the language allows it (int to float).
std::optional<Value> fitValue(const Value& value, ValueType type) {
    if (value.type == type)
        return value;
    // Int to float is the sole conversion. A float given for an int yields nothing, and the call
    // then does not bind.
    if (value.type == ValueType::Int && type == ValueType::Float)
        return Value::ofFloat(static_cast<double>(value.integer));
    return std::nullopt;
}

} // namespace

// Walks the arguments once. Named ones go to the parameter of that name, positional ones to the
// slot at nextPositional, which named arguments do not move.
std::optional<BoundArguments> bindArguments(const Function& function,
                                            const std::vector<CallArgument>& arguments) {
    const auto& parameters = function.parameters;
    BoundArguments bound;
    bound.values.resize(parameters.size());
    std::vector<bool> filled(parameters.size(), false);
    std::size_t nextPositional = 0;
    for (const auto& argument : arguments) {
        if (!argument.name.empty()) {
            // Required parameters have no name in the parsed list, so just optional ones can be
            // found here.
            const auto it = std::find_if(parameters.begin(), parameters.end(), [&](const auto& p) {
                return !p.name.empty() && equalsIgnoringCase(p.name, argument.name);
            });
            if (it == parameters.end())
                throw ScriptError("Script error: " + function.name +
                                  " does not have a named argument \"" + argument.name + "\"");
            const std::size_t index = static_cast<std::size_t>(it - parameters.begin());
            if (filled[index])
                throw ScriptError("Script error: the named argument \"" + argument.name +
                                  "\" was passed more than once to " + function.name);
            const auto value = fitValue(argument.value, it->type);
            if (!value)
                return std::nullopt;
            bound.values[index] = *value;
            filled[index] = true;
            continue;
        }
        if (nextPositional >= parameters.size())
            return std::nullopt;
        const Parameter& parameter = parameters[nextPositional];
        const auto value = fitValue(argument.value, parameter.type);
        if (!value)
            return std::nullopt;
        // The first value of a repeated parameter goes into `values` and the later ones into
        // `rest`: "s+" called with "a", "b", "c" gives values[0] = "a" and rest = "b", "c". A body
        // must read both.
        if (parameter.repeated && filled[nextPositional]) {
            bound.rest.push_back(*value);
        } else {
            bound.values[nextPositional] = *value;
            filled[nextPositional] = true;
        }
        // Staying on a repeated parameter lets it take each further positional argument, so
        // parameters declared after it can be reached by name alone.
        if (!parameter.repeated)
            ++nextPositional;
    }
    // Optional parameters left out keep the default value set by resize, which a function body has
    // to check for.
    for (std::size_t i = 0; i < parameters.size(); ++i)
        if (!parameters[i].optional && !filled[i])
            return std::nullopt;
    return bound;
}

void FunctionTable::add(const std::string& name, const std::string& parameterList,
                        FunctionBody body) {
    Function function;
    function.name = name;
    // Parsing comes before the table is changed, so a malformed list throws and leaves an earlier
    // function of that name in place.
    function.parameters = parseParameterList(parameterList);
    function.body = std::move(body);
    functions_[lowercase(name)] = std::move(function);
}

// Returns null for an unknown name. The pointer refers to the map's own entry: adding other names
// leaves it valid, but adding the same name overwrites the function behind it.
const Function* FunctionTable::find(const std::string& name) const {
    const auto it = functions_.find(lowercase(name));
    return it == functions_.end() ? nullptr : &it->second;
}

} // namespace skalora::engine
