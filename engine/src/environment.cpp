/*
 * Evaluates parsed scripts against variables, an implicit `last` value and a table of functions. A
 * script file passes from importScript through evaluateText to run, which takes the statements in
 * order. Names and calls are bound to functions in evaluateName and evaluateCall, and the calls
 * meet in callFunction, where overlong filter chains are refused. Errors thrown without a place
 * get the script name and line in run. The script's folder and the line of the latest statement
 * stay in the object, for resolvePath and importClip.
 */
#include "environment.h"

#include "filter_times.h"
#include "filters/builtins.h"
#include "plugin_host.h"
#include "script_error.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace skalora::engine {

// The plug-in host is built before functions_ and variables_, following the declaration order in
// the class, so its constructor must not use them through the reference it gets.
Environment::Environment() : plugins_(std::make_unique<PluginHost>(*this)) {
    registerBuiltins(functions_);
    functions_.add("LoadPlugin", "s+", [](const BoundArguments& args, Environment& env) {
        env.plugins().load(env.resolvePath(args[0].text, true), args[0].text);
        for (const Value& more : args.rest)
            env.plugins().load(env.resolvePath(more.text, true), more.text);
        return Value::ofBool(true);
    });
    // The truth values are ordinary entries in variables_. Lookup lowercases the name, so TRUE
    // works too, and releaseScriptClips leaves them in place because they are not clips.
    variables_["true"] = Value::ofBool(true);
    variables_["yes"] = Value::ofBool(true);
    variables_["false"] = Value::ofBool(false);
    variables_["no"] = Value::ofBool(false);
    folder_ = std::filesystem::current_path();
}

Environment::~Environment() {
    // Clips made by plug-ins must go before the plug-ins' code is unloaded.
    variables_.clear();
    last_ = Value();
    plugins_.reset();
}

void Environment::releaseScriptClips() {
    for (auto it = variables_.begin(); it != variables_.end();)
        it = it->second.type == ValueType::Clip ? variables_.erase(it) : std::next(it);
    last_ = Value();
}

// The path is normalised as text, without looking at the disk. With folder_ at /jobs/a and
// backslashSeparates set, the name ..\x.so becomes ../x.so, then /jobs/a/../x.so and finally
// /jobs/x.so.
std::filesystem::path Environment::resolvePath(const std::string& name,
                                               bool backslashSeparates) const {
    std::string portable = name;
    if (backslashSeparates)
        for (char& c : portable)
            if (c == '\\')
                c = '/';
    std::filesystem::path path(portable);
    if (path.is_relative())
        path = folder_ / path;
    return path.lexically_normal();
}

Value Environment::importScript(const std::string& scriptPath) {
    std::ifstream file(scriptPath, std::ios::binary);
    if (!file)
        throw ScriptError("Import: cannot open the script \"" + scriptPath +
                          "\": " + std::strerror(errno));
    std::ostringstream bytes;
    // For an empty file this sets failbit on `bytes`, not on `file`, so an empty script is
    // evaluated like one with text.
    bytes << file.rdbuf();
    if (file.bad())
        throw ScriptError("Import: cannot read the script \"" + scriptPath + "\"");
    // Made absolute first, because a bare file name has an empty parent path.
    const std::filesystem::path absolute = std::filesystem::absolute(scriptPath);
    const std::string text = bytes.str();
    return evaluateText(text, scriptPath, absolute.parent_path());
}

Value Environment::evaluateText(std::string_view text, const std::string& scriptName,
                                const std::filesystem::path& folder) {
    // Set before evaluation, since resolvePath reads it while the statements run. Neither the
    // folder nor the variables are put back afterwards, so a second script in the same environment
    // sees what the first one left.
    folder_ = folder;
    scriptName_ = scriptName;
    // Has to stay alive until run returns, because clips declare their work while the statements
    // are evaluated.
    WorkLedgerScope ledger(workLedger_);
    const Script script = parseScript(scriptTextWithoutMark(text, scriptName), scriptName);
    return run(script, scriptName);
}

ClipRef Environment::importClip(const std::string& scriptPath) {
    Value value = importScript(scriptPath);
    if (value.type != ValueType::Clip) {
        const std::string message = "Script error: the script's return value was not a video clip";
        // Zero means that no statement was reached, so there is no line to name.
        if (finalLine_ == 0)
            throw ScriptError(message + "\n(" + scriptPath + ")", true);
        throw locatedError(message, scriptPath, finalLine_);
    }
    return value.clip;
}

// Returns the value of a Return statement at once, otherwise that of the final statement. An
// assignment resets the result, so a script that ends in one yields no clip.
Value Environment::run(const Script& script, const std::string& scriptName) {
    Value result;
    finalLine_ = 0;
    for (std::size_t i = 0; i < script.statements.size(); ++i) {
        const Statement& statement = script.statements[i];
        finalLine_ = statement.endLine;
        PlaceScope place(ScriptPlace{scriptName, statement.endLine});
        try {
            switch (statement.kind) {
            case Statement::Kind::Assignment: {
                Value value = evaluate(*statement.value);
                // `last` lives outside variables_, so assigning to it by name must go to last_.
                // The value is evaluated first, which lets the right-hand side still read the old
                // one.
                if (lowercase(statement.variable) == "last")
                    last_ = std::move(value);
                else
                    variables_[lowercase(statement.variable)] = std::move(value);
                result = Value();
                break;
            }
            case Statement::Kind::Expression:
                result = evaluate(*statement.value);
                // A clip from the final statement is the script's result and is not stored in
                // last_. Of two clip expressions, the first (0 + 1 < 2) becomes `last` for the
                // second, while the second (1 + 1 < 2 is false) is just returned. Values that are
                // not clips leave `last` as it was.
                if (result.type == ValueType::Clip && i + 1 < script.statements.size())
                    last_ = result;
                break;
            case Statement::Kind::Return:
                return evaluate(*statement.value);
            }
        } catch (const ScriptError& error) {
            // An error that already carries a place passes unchanged, so the place nearest the
            // cause is kept.
            if (error.located())
                throw;
            // The handlers run from special to general: bad_alloc is itself a std::exception and
            // would otherwise be reported with the library's own text.
            throw locatedError(error.what(), scriptName, statement.endLine);
        } catch (const std::bad_alloc&) {
            throw locatedError("Out of memory", scriptName, statement.endLine);
        } catch (const std::exception& error) {
            throw locatedError(error.what(), scriptName, statement.endLine);
        }
    }
    return result;
}

// The pointer leads into variables_ or last_ and holds until that entry is changed or removed. An
// unset `last` counts as an unknown name.
const Value* Environment::variable(const std::string& name) const {
    const std::string key = lowercase(name);
    if (key == "last")
        return last_.given() ? &last_ : nullptr;
    const auto it = variables_.find(key);
    return it == variables_.end() ? nullptr : &it->second;
}

Value Environment::evaluate(const Expression& expression) {
    switch (expression.kind) {
    case Expression::Kind::Integer:
        return Value::ofInt(expression.integer);
    case Expression::Kind::Float:
        return Value::ofFloat(expression.real);
    case Expression::Kind::String:
        return Value::ofString(expression.text);
    case Expression::Kind::Name:
        return evaluateName(expression);
    case Expression::Kind::Call:
        return evaluateCall(expression);
    }
    return Value();
}

// A variable hides a function of the same name. A bare function name is tried without arguments
// first and with `last` second; if neither binds, the error is the same as for an unknown name.
Value Environment::evaluateName(const Expression& expression) {
    if (const Value* value = variable(expression.text))
        return *value;
    if (const Function* function = functions_.find(expression.text)) {
        if (auto bound = bindArguments(*function, {}))
            return callFunction(*function, *bound);
        if (last_.given())
            if (auto bound = bindArguments(*function, {CallArgument{"", last_}}))
                return callFunction(*function, *bound);
    }
    throw ScriptError("I don't know what '" + expression.text + "' means.");
}

Value Environment::evaluateCall(const Expression& expression) {
    const Function* function = functions_.find(expression.text);
    if (function == nullptr)
        throw ScriptError("Script error: There is no function named '" + expression.text + "'.");
    std::vector<CallArgument> arguments;
    // The receiver of a dotted call becomes the first unnamed argument, ahead of those in the
    // parentheses.
    if (expression.receiver)
        arguments.push_back(CallArgument{"", evaluate(*expression.receiver)});
    for (const auto& argument : expression.arguments)
        arguments.push_back(CallArgument{argument.name, evaluate(*argument.value)});
    auto bound = bindArguments(*function, arguments);
    // `last` is put in front just when the written arguments do not bind and no receiver was
    // given. Mask takes two clips, so Mask(m) is retried as Mask(last, m), with `last` supplying
    // the colours. The arguments are not evaluated again.
    if (!bound && !expression.receiver && last_.given()) {
        arguments.insert(arguments.begin(), CallArgument{"", last_});
        bound = bindArguments(*function, arguments);
    }
    if (!bound)
        throw ScriptError("Script error: Invalid arguments to function '" + function->name + "'.");
    return callFunction(*function, *bound);
}

namespace {

// A filter made from these arguments computes each clip among them once per frame.
ChainCost inputCost(const BoundArguments& arguments) {
    ChainCost total;
    for (const auto* values : {&arguments.values, &arguments.rest})
        for (const Value& value : *values) {
            if (value.type != ValueType::Clip || !value.clip)
                continue;
            const ChainCost cost = value.clip->chainCost();
            // Depth is the longest input chain, while steps add up, even for a clip passed twice:
            // depth 3 and 5 steps given two times make depth 3 and 10 steps. The sum stops at
            // UINT64_MAX, as a wrapped one could slip under kMostFilterSteps.
            total.depth = std::max(total.depth, cost.depth);
            total.steps =
                cost.steps > UINT64_MAX - total.steps ? UINT64_MAX : total.steps + cost.steps;
        }
    return total;
}

} // namespace

Value Environment::callFunction(const Function& function, const BoundArguments& arguments) {
    // Both scopes must surround the body, because clips are constructed inside it.
    const FunctionNameScope named(function.name);
    const InputCostScope inputs(inputCost(arguments));
    Value result = function.body(arguments, *this);
    // Refused while the script is evaluated, with its line, rather than when a frame request
    // runs out of stack or would take years.
    if (result.type != ValueType::Clip || !result.clip)
        return result;
    const ChainCost cost = result.clip->chainCost();
    // Both limits are inclusive: a chain of exactly kLongestFilterChain filters still passes.
    if (cost.depth > kLongestFilterChain)
        throw ScriptError("Script error: Filterkette zu tief verschachtelt (mehr als " +
                          std::to_string(kLongestFilterChain) + " Filter hintereinander)");
    if (cost.steps > kMostFilterSteps)
        throw ScriptError("Script error: Filterkette zu tief verschachtelt (ein Bild bräuchte "
                          "mehr als " +
                          std::to_string(kMostFilterSteps) + " Filterschritte)");
    return result;
}

// Errors leave here without a place; if a running script led to this call, run adds the
// statement's line.
Value Environment::invoke(const std::string& name, const std::vector<CallArgument>& arguments) {
    const Function* function = functions_.find(name);
    if (function == nullptr)
        throw ScriptError("Script error: There is no function named '" + name + "'.");
    auto bound = bindArguments(*function, arguments);
    if (!bound)
        throw ScriptError("Script error: Invalid arguments to function '" + function->name + "'.");
    return callFunction(*function, *bound);
}

} // namespace skalora::engine
