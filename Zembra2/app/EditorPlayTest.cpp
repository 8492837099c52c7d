// Play tests: the editor does not run the game itself. It writes the current
// map as a compiled map into a fixed file in the user folder, starts the
// game runtime on it (and, for a debug play, the script debugger beside it),
// blocks until the runtime exits and deletes the file. Both programs are
// started by absolute path from the editor's own folder with an argument
// vector, never through a shell, so no map path or number can turn into
// another command.
#include "Zembra2/app/EditorApp.h"

#include "Core/Diag/Log.h"
#include "Core/IO/BufferedStream.h"
#include "Core/IO/File.h"
#include "Core/IO/FileSystem.h"
#include "Core/Process/ChildProcess.h"
#include "Core/Threads/JobSystem.h"
#include "Gui/GuiContext.h"
#include "Gui/MessageBox.h"
#include "editor/map/EdMap.h"
#include "Zembra2/views/MapView3D.h"


#if defined(_WIN32)
static constexpr const char* kGameProgram = "Gantry.exe";
static constexpr const char* kDebuggerProgram = "Lintrel.exe";
#else
static constexpr const char* kGameProgram = "Gantry";
static constexpr const char* kDebuggerProgram = "Lintrel";
#endif
static constexpr const char* kPlayTestFile = "____play_test____.cmap";
// An autosave started before a play test must start at once.
static constexpr float kAutosaveNow = 1000000000.0f;

String EditorApp::PlayTestProgramPath(const char* program)
{
    String path = GetBaseFolder();
    path.AppendPathCStr(program);
    return path;
}

String EditorApp::PlayTestFilePath()
{
    String path = GetUserFolder();
    path.AppendCStr("/");
    path.AppendCStr(kPlayTestFile);
    return path;
}

String EditorApp::PlayFromCameraNumbers()
{
    Geom::Vec3 position = currentMap->settings.cameraPosition;
    Geom::Vec3 angles = currentMap->settings.cameraAngles;
    if (views[0]) {
        const MapView3D* view = static_cast<const MapView3D*>(views[0]);
        position = view->GetCameraPosition();
        angles = view->GetCameraAngles();
    }
    return String::Printf("%0.6f %0.6f %0.6f %0.6f %0.6f %0.6f", double(position.x), double(position.y),
                          double(position.z), double(angles.x), double(angles.y), double(angles.z));
}

Array<String> EditorApp::PlayTestArguments(const String& mapPath, const String& cameraNumbers, bool debug)
{
    Array<String> arguments;
    arguments.Add(mapPath);
    if (!cameraNumbers.IsEmpty()) {
        arguments.Add(String::StringFromCStr("--playfrom"));
        arguments.Add(cameraNumbers);
    }
    if (debug)
        arguments.Add(String::StringFromCStr("--debug"));
    arguments.Add(String::StringFromCStr("--log"));
    return arguments;
}

void EditorApp::SettleMapForPlayTest()
{
    EdMap* map = currentMap.Get();
    if (map->settings.bspRebuildPending) {
        if (mapToolJobs) {
            map->StartBspJob(*mapToolJobs, false, false, false);
            mapToolJobs->WaitForAll();
        } else {
            map->BuildBsp(false, false, false);
        }
    }
    if (!map->IsAtSavePoint())
        TickAutosave(map, kAutosaveNow);
}

String EditorApp::FormatPlayFromOption(bool fromCamera)
{
    SettleMapForPlayTest();
    if (!fromCamera)
        return String();
    String option = String::StringFromCStr("--playfrom \"");
    option.Append(PlayFromCameraNumbers());
    option.AppendCStr("\"");
    return option;
}

// Writes the current map as an uncompressed compiled map. False, logged,
// when the file cannot be made or written.
static bool WritePlayTestMap(EdMap* map, const String& path)
{
    File file;
    if (!file.Create(path, 1)) {
        Log::Printf("Failed to create playtest map file");
        return false;
    }
    BufferedStream buffered(&file, BufferedStream::kDefaultBufferSize);
    bool written = map->ExportCompiledMap(&buffered, 0);
    // A flush or close that fails leaves a cut map the runtime must not get.
    written = buffered.Flush() && written;
    written = file.Close() && written;
    if (!written)
        Log::Printf("Failed to export map");
    return written;
}

// The program file must be there: a child that cannot run the program
// would only show as one that exits at once.
static bool StartProgram(ChildProcess& child, const String& program, const Array<String>& arguments)
{
    if (!FileExists(program))
        return false;
    return child.Start(program, GetCurrentFolder(), arguments);
}

// The runtime is not part of the editor's own files: when it is missing or
// does not start, the user learns which program was looked for and where,
// rather than seeing nothing happen.
void EditorApp::ReportMissingRuntime(const String& program)
{
    Log::PrintLevel(Log::LevelError, "failed to load process %s", program.CStr());
    // A label shows one line: the sentences are joined by spaces.
    ShowNotice("Error:", String::Printf("The game runtime could not be started. Looked for \"%s\" in %s",
                                        kGameProgram, GetBaseFolder().CStr()));
}

void EditorApp::RunPlayTest(bool fromCamera, bool debug)
{
    SettleMapForPlayTest();
    String numbers = fromCamera ? PlayFromCameraNumbers() : String();
    String gameProgram = PlayTestProgramPath(kGameProgram);
    // Without the runtime there is nothing to play: no map is written and,
    // for a debug play, no debugger is started only to be ended again.
    if (!FileExists(gameProgram)) {
        ReportMissingRuntime(gameProgram);
        return;
    }
    String path = PlayTestFilePath();
    if (!WritePlayTestMap(currentMap.Get(), path))
        return;
    bool wasFullscreen = IsFullscreen();
    SetFullscreen(false);

    ChildProcess debugger;
    bool debuggerStarted = debug && StartProgram(debugger, PlayTestProgramPath(kDebuggerProgram), Array<String>());
    ChildProcess game;
    if (StartProgram(game, gameProgram, PlayTestArguments(path, numbers, debug))) {
        game.Wait(-1);
        if (debuggerStarted)
            debugger.Wait(-1);
    } else {
        ReportMissingRuntime(gameProgram);
    }

    RemoveFile(path);
    if (wasFullscreen)
        SetFullscreen(true);
    Activate();
    // Leaving ends both child objects: a debugger still running because the
    // game did not start is terminated here.
}

void EditorApp::PlayTest(bool fromCamera)
{
    RunPlayTest(fromCamera, false);
}

void EditorApp::DebugPlayTest(bool fromCamera)
{
    RunPlayTest(fromCamera, true);
}
