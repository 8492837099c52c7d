// Binary FBX files for the import tests, written by tests/Support/fbx_writer.py
// (Python's struct and zlib). A test gives a Python expression or a few
// statements ending in `data = ...`; the bytes come back as a vector.
#pragma once

#include "Core/IO/MemoryStream.h"
#include "Import/FbxDocument.h"
#include "tests/Support/OracleProcess.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// Runs the statements with fbx_writer's names in scope; they must set `data`.
inline std::vector<uint8_t> MakeFbxFile(const std::string& statements)
{
    std::string output = OracleProcess::TempPath("fbx_writer_output.fbx");
    std::string script = "import sys\n"
                         "sys.path.insert(0, '" TEST_DATA_DIR "/../Support')\n"
                         "from fbx_writer import *\n" +
                         statements +
                         "\nopen(sys.argv[1], 'wb').write(data)\n"
                         "print('ok')\n";
    std::string said = OracleProcess::RunPython("fbx_writer_script.py", script, output);
    EXPECT_EQ(said, "ok\n") << statements;
    std::vector<unsigned char> bytes = OracleProcess::ReadFile(output);
    std::remove(output.c_str());
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// A file holding the expression's bytes.
inline std::vector<uint8_t> MakeFbx(const std::string& expression) { return MakeFbxFile("data = " + expression); }

inline bool ReadFbx(FbxDocument& document, const std::vector<uint8_t>& bytes, float scale = 1)
{
    MemoryStream stream(bytes.data(), int32_t(bytes.size()));
    return document.ReadBinary(&stream, scale, 0, 0, 0);
}
