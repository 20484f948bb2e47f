// One script run: the variables, `last`, the callable functions and the loaded plug-ins, and
// the evaluation of a parsed script.
#pragma once

#include "functions.h"
#include "parser.h"
#include "value.h"
#include "work_ledger.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace skalora::engine {

class PluginHost;

class Environment {
public:
    Environment();
    ~Environment();
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    // Reads, parses and evaluates the script file; returns the script's value. `scriptPath`
    // is also the script name in error reports. Relative file names in the script resolve
    // against the script's folder; the process's working folder is left alone.
    Value importScript(const std::string& scriptPath);

    // Parses and evaluates script text as if it were a file in `folder`.
    Value evaluateText(std::string_view text, const std::string& scriptName,
                       const std::filesystem::path& folder);

    // Like importScript, but the value must be a clip; otherwise a located error.
    ClipRef importClip(const std::string& scriptPath);

    // Calls a function by name as a script would, but without an implicit `last`.
    Value invoke(const std::string& name, const std::vector<CallArgument>& arguments);

    // The progress of this run's clips: every clip made while this environment evaluates a
    // script declares its work here.
    const std::shared_ptr<WorkLedger>& workLedger() const { return workLedger_; }

    // Lets go of the script's variables and `last`, so that only the clips the caller still
    // holds (and their inputs) remain, and with them only their work in the ledger.
    void releaseScriptClips();

    FunctionTable& functions() { return functions_; }
    PluginHost& plugins() { return *plugins_; }

    // A file name from the script as an absolute path; a relative name is taken against the
    // script's folder. Plug-in names may also use `\` as the separator.
    std::filesystem::path resolvePath(const std::string& name,
                                      bool backslashSeparates = false) const;
    const std::filesystem::path& scriptFolder() const { return folder_; }

private:
    Value run(const Script& script, const std::string& scriptName);
    Value evaluate(const Expression& expression);
    Value evaluateName(const Expression& expression);
    Value evaluateCall(const Expression& expression);
    const Value* variable(const std::string& name) const;

    std::shared_ptr<WorkLedger> workLedger_ = std::make_shared<WorkLedger>();
    std::unique_ptr<PluginHost> plugins_;
    FunctionTable functions_;
    std::map<std::string, Value> variables_;
    Value last_;
    std::filesystem::path folder_;
    int finalLine_ = 0;
    std::string scriptName_;
};

} // namespace skalora::engine
