// One calculation from the toolchain check to the result: everything "Berechnung starten"
// does between marking the window busy and making it idle again.
#pragma once

#include "job/ToolRunner.h"

#include <QString>
#include <functional>
#include <string>

namespace skalora::job {

// What the job reads from the window when it starts; later changes do not affect it.
struct JobInputs {
    QString sourcePath;
    QString widthText;
    QString heightText;
    int noiseLevel = 0;
    int sharpenLevel = 0;
    int sourceWidth = 0;
    int sourceHeight = 0;
};

// What the job needs of the window.
class JobWindow {
public:
    virtual ~JobWindow() = default;
    virtual void showPlainMessage(const QString& message) = 0;
    // Shows the result picture in a new tab. Throws when the picture cannot be decoded, in
    // which case no tab may have been added.
    virtual void addResultTab(const QString& resultFile) = 0;
};

using ToolLauncher = std::function<void(const QString& file, const QString& parameters,
                                        const MessageReporter& reportFailure)>;

// Checks the toolchain and the size, writes the processing script, runs the pipe tool and
// hands its result to the window, or shows why there is none. Scratch files are removed on
// every path. Errors nobody foresees (the script cannot be written, the result cannot be
// decoded) are thrown after the clean-up.
void runUpscalingJob(const std::string& programDir, const JobInputs& inputs, JobWindow& window,
                     const ToolLauncher& launchTool = RunToolHidden);

} // namespace skalora::job
