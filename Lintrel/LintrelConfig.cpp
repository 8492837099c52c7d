/*
 * Registers the editor's settings as variables during static initialisation and moves them between
 * memory and three files. Loading reads all three files in turn, while saving is split by flag.
 * User settings wait for a countdown that Schedule arms and that Step or Flush ends with a write;
 * session state is gathered by SaveGlobalState and written at once.
 */
#include "Lintrel/LintrelConfig.h"

#include "Core/IO/FileSystem.h"

// The scale and debugger-link variables are shared with the game and the
// level editor and live in Core's table.
IntCVar cv_tab_size("tab_size", CVAR_USER, 8);
IntCVar cv_show_toolbar("show_toolbar", CVAR_USER, 1);
IntCVar cv_show_whitespace("show_whitespace", CVAR_USER, 0);
StringCVar cv_indent_mode("indent_mode", CVAR_USER, "mixed");
StringCVar cv_syntax_theme("syntax_theme", CVAR_USER, "GitHub bold");
StringCVar cv_open_files("open_files", CVAR_USER_GLOBAL, "");
StringCVar cv_active_file("active_file", CVAR_USER_GLOBAL, "");
StringCVar cv_tab_filter("tab_filter", CVAR_USER_GLOBAL, "");
StringCVar cv_file_filter("file_filter", CVAR_USER_GLOBAL, "");
StringCVar cv_watches("watches", CVAR_USER_GLOBAL, "");

const char* const kLintrelConfigFile = "Lintrel.cfg";
const char* const kLintrelUserConfigFile = "Lintrel_user.cfg";
const char* const kLintrelGlobalConfigFile = "Lintrel_user_global.cfg";

// A minute gathers the changes of one settings session into one write.
static const float kConfigSaveDelay = 60.0f;

void LoadLintrelConfig()
{
    CVarManager* manager = CVarManager::Get();
    manager->LoadConfig(String::StringFromCStr(kLintrelConfigFile));
    manager->LoadConfig(String::StringFromCStr(kLintrelUserConfigFile));
    manager->LoadConfig(String::StringFromCStr(kLintrelGlobalConfigFile));
}

void DeferredConfigSave::Schedule()
{
    // A running countdown is not restarted, so steady changes cannot put off the write: changes at
    // 0 s and 50 s both go out at about 60 s.
    if (countdown <= 0.0f)
        countdown = kConfigSaveDelay;
}

bool DeferredConfigSave::Step(float dt)
{
    if (countdown <= 0.0f)
        return false;
    countdown -= dt;
    if (countdown > 0.0f)
        return false;
    // Cleared before the write, so a failed save returns false and is not tried again until the
    // next Schedule.
    countdown = 0.0f;
    return CVarManager::Get()->SaveConfig(String::StringFromCStr(kLintrelUserConfigFile), CVAR_USER);
}

bool DeferredConfigSave::Flush()
{
    if (countdown <= 0.0f)
        return false;
    countdown = 0.0f;
    return CVarManager::Get()->SaveConfig(String::StringFromCStr(kLintrelUserConfigFile), CVAR_USER);
}

bool IsRememberedPath(const String& path)
{
    return !path.IsEmpty() && path.CStr()[0] != '*' && FileExists(path);
}

String BuildOpenFileList(const Array<String>& paths)
{
    String list;
    static const char terminator = 0;
    for (int32_t i = 0; i < paths.Count(); i++) {
        if (!IsRememberedPath(paths[i]))
            continue;
        list.Append(paths[i]);
        // The zero is passed with an explicit length because a C string would end at it. The last
        // path gets one too.
        list.Append(String::StringFromChars(&terminator, 1));
    }
    return list;
}

bool SaveGlobalState(const String& watchText, const String& activePath, const Array<String>& documentPaths)
{
    // Assigning value directly notifies nobody, so each assignment here is followed by its own
    // onChange call.
    cv_watches.value = watchText;
    cv_watches.onChange.Invoke();
    cv_active_file.value = IsRememberedPath(activePath) ? activePath : String();
    cv_active_file.onChange.Invoke();
    cv_open_files.value = BuildOpenFileList(documentPaths);
    cv_open_files.onChange.Invoke();
    return CVarManager::Get()->SaveConfig(String::StringFromCStr(kLintrelGlobalConfigFile), CVAR_USER_GLOBAL);
}
