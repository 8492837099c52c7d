// Level-gated profiler scopes. A scope is recorded only when the global
// profiling level is at least the scope's own level (1 waits and sleeps,
// 2 file opening and lock acquisition, 9 very frequent operations such as
// heap calls). With the level at 0 a scope costs one comparison.
// For now scopes record nothing; the level and the guard are the interface
// that the rest of the system already calls.
#pragma once

extern int g_profileLevel;

inline int GetProfileLevel() { return g_profileLevel; }
inline int* GetProfileLevelAddress() { return &g_profileLevel; }

class ProfileScope {
public:
    ProfileScope(int level, const char* name) : recording(g_profileLevel - level >= 0), name(name) {}
    ~ProfileScope() {}
    ProfileScope(const ProfileScope&) = delete;
    ProfileScope& operator=(const ProfileScope&) = delete;

private:
    [[maybe_unused]] bool recording;
    [[maybe_unused]] const char* name;
};
