// The CodeEdit's file path, the file watch on the job system and the undoable
// encoding and line-ending changes.
#include "Gui/CodeEdit/CodeEdit.h"

#include "Core/IO/File.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Threads/Thread.h"
#include "Core/Vfs/Vfs.h"
#include "Gui/CodeEdit/CodeEditUndo.h"
#include "Gui/CodeEdit/CodeText.h"

// Encoding and line ending ------------------------------------------------------------------

void CodeEdit::SetEncoding(int32_t value)
{
    if (value < kEncodingUtf8 || value > kEncodingUtf16BeBom || value == encoding)
        return;
    if (HasCapture())
        ReleaseCapture();
    CloseTypingGroup();
    BeginUnnamedGroup();
    Add(new SetEncodingUndo(value));
    EndGroup();
    Invalidate();
    NotifyEdited();
}

void CodeEdit::SetLineEnding(int32_t value)
{
    if (value < kLineEndingLf || value > kLineEndingCr || value == lineEnding)
        return;
    if (HasCapture())
        ReleaseCapture();
    CloseTypingGroup();
    BeginUnnamedGroup();
    Add(new SetLineEndingUndo(value));
    EndGroup();
    Invalidate();
    NotifyEdited();
}

// Bytes ------------------------------------------------------------------------------------------

void CodeEdit::DecodeText(const Array<uint8_t>& bytes)
{
    int32_t detected = kEncodingUtf8;
    String text = DecodeTextBytes(bytes.Data(), bytes.Count(), &detected);
    SetText(text);
    encoding = detected;
}

void CodeEdit::DecodeText(Array<uint8_t>&& bytes)
{
    int32_t detected = kEncodingUtf8;
    String text = DecodeTextBytes(bytes.Data(), bytes.Count(), &detected);
    bytes.Clear();
    SetText(text);
    encoding = detected;
}

// Saving waits for the watch jobs, so the file's time is not read while
// the file is being replaced.
Array<uint8_t> CodeEdit::EncodeText()
{
    WaitForFileJobs();
    MutexLock lock(&documentMutex);
    Array<uint8_t> bytes;
    AppendByteOrderMark(encoding, bytes);
    String text = JoinLines();
    AppendEncodedText(text.CStr(), text.Length(), encoding, bytes);
    return bytes;
}

bool CodeEdit::WriteTo(Stream* stream)
{
    WaitForFileJobs();
    MutexLock lock(&documentMutex);
    auto lineAt = [](const void* owner, int32_t index) -> const String& {
        return static_cast<const Array<CodeLine>*>(owner)->operator[](index).text;
    };
    return WriteEncodedLines(stream, encoding, lineEnding, lines.Count(), lineAt, &lines);
}

// Path ----------------------------------------------------------------------------------------

// The jobs read the path and the stored time; nothing may replace them, nor
// free the widget, while one runs.
void CodeEdit::WaitForFileJobs()
{
    while (fileTimeJobs.load() != 0 || fileCheckJobs.load() != 0)
        Thread::Sleep(1);
}

void CodeEdit::SetPath(const String& newPath)
{
    WaitForFileJobs();
    fileState.store(0);
    Vfs* vfs = GetVfs();
    String resolved = vfs ? vfs->GetRealPath(newPath) : String();
    MutexLock lock(&pathMutex);
    path = newPath;
    resolvedPath = resolved;
}

String CodeEdit::GetPath()
{
    MutexLock lock(&pathMutex);
    return path;
}

String CodeEdit::GetDisplayPath()
{
    MutexLock lock(&pathMutex);
    return resolvedPath.IsEmpty() ? path : resolvedPath;
}

// File watch ----------------------------------------------------------------------------------

// The file on disk: the resolved path, the stored path when nothing resolved it.
String CodeEdit::WatchedPath()
{
    return GetDisplayPath();
}

bool CodeEdit::StartFileWatch(float interval)
{
    watchInterval.store(interval);
    watchPhase = 0.0f;
    if (GetPath().IsEmpty()) {
        watchInterval.store(0.0f);
        return false;
    }
    WaitForFileJobs();
    QueueFileJob(true);
    return true;
}

void CodeEdit::QueueFileJob(bool timeJob)
{
    JobSystem* system = jobs ? jobs : GetJobSystem();
    if (system == nullptr)
        return;
    RefPtr<Job> job(Job::Allocate());
    if (timeJob) {
        fileTimeJobs.fetch_add(1);
        job->work = Job::Work::FromLambda([this](Job*) { RunFileTimeJob(); });
        system->Add(job.Get(), JobWorkerOnly);
    } else {
        fileCheckJobs.fetch_add(1);
        job->work = Job::Work::FromLambda([this](Job*) { RunFileCheckJob(); });
        system->Add(job.Get());
    }
}

// A file whose time cannot be read ends the watch: there is nothing to compare.
void CodeEdit::RunFileTimeJob()
{
    {
        MutexLock lock(&pathMutex);
        int64_t seconds = 0;
        if (GetFileModificationTime(WatchedPath(), seconds))
            fileTime = seconds;
        else
            watchInterval.store(0.0f);
    }
    fileTimeJobs.fetch_sub(1);
}

// The stored time stays, so a changed file is reported at every check until
// the owner starts the watch again.
void CodeEdit::RunFileCheckJob()
{
    {
        MutexLock lock(&pathMutex);
        int64_t seconds = 0;
        if (!GetFileModificationTime(WatchedPath(), seconds))
            fileState.store(2);
        else if (seconds != fileTime)
            fileState.store(1);
    }
    fileCheckJobs.fetch_sub(1);
}

// A hidden widget checks at half the rate.
void CodeEdit::UpdateFileWatch(float seconds)
{
    float interval = watchInterval.load();
    if (interval == 0.0f || !fileWatchEnabled)
        return;
    watchPhase += IsVisible() ? seconds : seconds * 0.5f;
    if (watchPhase < interval)
        return;
    watchPhase = 0.0f;
    if (fileTimeJobs.load() == 0 && fileCheckJobs.load() == 0)
        QueueFileJob(false);
}
