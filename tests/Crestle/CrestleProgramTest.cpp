// The real Crestle program on real files: every output kind and option
// against the image library's own result, the verbose report, the prompt,
// and every failure with its message, stream and exit code.
#include "tests/Support/ProgramTest.h"

#include "Core/IO/File.h"
#include "Core/IO/MemoryStream.h"
#include "Image/Bitmap.h"
#include "Image/PngRead.h"
#include "Image/TexImage.h"
#include "Crestle/CrestleFilters.h"

#include <cmath>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Compared as a whole with the program's standard output, so a change of wording, spacing or
// option order in the program's help must be made here too.
const char* const kUsage =
    "usage: Crestle [args] <file> <outfile>\n"
    "args:\n"
    "       -h, -? help\n"
    "       -a fix zero-alpha color from neighbors (default=off)\n"
    "       -n don't compress (output png)\n"
    "       -m don't build mips\n"
    "       -s assume sRGB input (only when generating mipmaps default=off [linear])\n"
    "       -A premultiply color with alpha (default = off)\n"
    "       -f force to overwrite existing file\n"
    "       -h super-slow high quality brute force mode\n"
    "       -p perceptual error metric (default=off)\n"
    "       -c disable concurrent compression (default=on)\n"
    "       -C n maintain alpha-ref coverage, n = alpha ref (0.5 = half)\n"
    "       -e export as dds\n"
    "       -v verbose mode\n"
    "       -b bake quad-bump bases\n"
    "       -R invert red\n"
    "       -G invert green\n"
    "       -B invert blue\n"
    "       -Z half-range Z (0..1) for normalmaps\n"
    "       --ati1 use BC4/ATI1\n"
    "       --ati2 use 3Dc/BC5/ATI2/rgtc\n"
    "       --normal generate normalmap (experimental)\n"
    "       --normal-flatness n normalmap map flatness default 0.5\n"
    "       --zero-blue zero blue channel\n"
    "       --normal-green-alpha encode normalmap r and g channels in green and alpha, zeroing red and blue\n";

// googletest constructs this fixture anew for each test, so each one starts with rock.png,
// soft.png and cut.png newly made. The helpers take bare file names: Crestle passes them to the
// program, while LoadPng and DecodeTexture resolve the same names through PathOf to read the
// results back.
class CrestleProgram : public ProgramTest {
protected:
    // The copy throws if rock.png already exists in the folder. The Python step derives the other
    // two images from it, so it must come second. Both are 64 x 48 and differ from each other only
    // in alpha: soft keeps the gradient, cut turns values above 100 into 255 and the rest into 0.
    CrestleProgram()
    {
        std::filesystem::copy_file(std::string(TEST_DATA_DIR) + "/../../data/textures/rock01.png", PathOf("rock.png"));
        // A soft alpha gradient (DXT3 or DXT5 by trial) and a cut-out with
        // alpha 0 or 255 only (DXT3).
        Run(PYTHON3, { "-c",
                       "import sys\n"
                       "from PIL import Image\n"
                       "rock = Image.open(sys.argv[1]).convert('RGB').resize((64, 48))\n"
                       "soft = rock.copy(); soft.putalpha(Image.linear_gradient('L').resize((64, 48)))\n"
                       "soft.save(sys.argv[2])\n"
                       "cut = rock.copy(); cut.putalpha(Image.eval(Image.linear_gradient('L').resize((64, 48)),\n"
                       "                                lambda v: 255 if v > 100 else 0))\n"
                       "cut.save(sys.argv[3])\n",
                       PathOf("rock.png"), PathOf("soft.png"), PathOf("cut.png") });
    }

    // The input text answers the overwrite question. Callers pass names relative to the test
    // folder, so the program has to run with that folder as its current directory for PathOf to
    // find the same files.
    ProcessResult Crestle(const std::vector<std::string>& args, const std::string& input = "",
                          ProcessOptions options = ProcessOptions())
    {
        return RunProgram(CRESTLE_PATH, args, input, options);
    }

    // The check here and in the next two helpers is EXPECT because ASSERT returns without a value
    // and does not compile in a function that has a result. After a failed read the caller goes on
    // with whatever the bitmap holds.
    Image::Bitmap LoadPng(const std::string& name)
    {
        Image::Bitmap bitmap;
        File file(String::StringFromCStr(PathOf(name).c_str()), kFileRead, kShareAll);
        EXPECT_TRUE(PngRead::Read(&file, bitmap)) << name;
        return bitmap;
    }

    // What the image library writes for the bitmap with these flags.
    std::string LibraryTexture(const Image::Bitmap& bitmap, uint32_t flags, uint8_t alphaRef, uint32_t* format)
    {
        MemoryStream stream;
        TexImage texture;
        EXPECT_TRUE(texture.Write(TexImage::kModeCompressed, &stream, bitmap, flags, format, alphaRef));
        return std::string(reinterpret_cast<const char*>(stream.GetData()), size_t(stream.DataSize()));
    }

    Image::Bitmap DecodeTexture(const std::string& name)
    {
        Image::Bitmap bitmap;
        File file(String::StringFromCStr(PathOf(name).c_str()), kFileRead, kShareAll);
        TexImage texture;
        EXPECT_TRUE(texture.ReadToBitmap(&file, bitmap)) << name;
        return bitmap;
    }
};

// Each option reaches the texture writer as its flag, the alpha reference
// or a pre-filter: the program's file equals the library's for the same
// image, flags and filters, and is chosen in the expected format.
TEST_F(CrestleProgram, OptionsGiveTheLibrarysTexture)
{
    struct Case {
        std::vector<std::string> options;
        const char* input;
        uint32_t flags;
        uint8_t alphaRef;
        bool normalMap;
        uint32_t format;
    };
    // The flags are best read against the plain run's 0x00B: -m drops 0x002, -s adds 0x040, -A
    // 0x080, --ati1 0x100 and --ati2 0x200, while -p with -c adds 0x020 and drops 0x008. -C leaves
    // the flags alone and changes the alpha reference from 255 to 128. A format of 0 means that
    // DXT3 and DXT5 are both accepted.
    const Case cases[] = {
        { {}, "rock.png", 0x00B, 255, false, kTexDxt1 },
        { { "-m" }, "rock.png", 0x009, 255, false, kTexDxt1 },
        { { "-s" }, "rock.png", 0x04B, 255, false, kTexDxt1 },
        { { "-p", "-c" }, "rock.png", 0x023, 255, false, kTexDxt1 },
        { { "--ati1" }, "rock.png", 0x10B, 255, false, kTexBc4 },
        { { "--ati2" }, "rock.png", 0x20B, 255, false, kTexBc5 },
        { { "--normal" }, "rock.png", 0x00B, 255, true, kTexDxt1 },
        { { "-A" }, "soft.png", 0x08B, 255, false, 0 },
        { { "-C", "0.5" }, "soft.png", 0x00B, 128, false, 0 },
        { { "-mA" }, "cut.png", 0x089, 255, false, kTexDxt3 },
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.options;
        args.push_back(c.input);
        args.push_back("out.tex");
        // -f goes in front because out.tex exists from the second case on and would bring up the
        // overwrite question. It also shifts the first option, or the input name when there is
        // none, to args[1], which labels the failures.
        args.insert(args.begin(), "-f");
        ProcessResult result = Crestle(args);
        std::string line = args[1];
        ASSERT_EQ(result.exitCode, 0) << line << result.err;
        EXPECT_EQ(result.out + result.err, "") << line;

        // The normal map has to be generated here, with the default flatness 0.5, because no flag
        // asks the library for it. Premultiplying for -A does have a flag, so that source is
        // passed unchanged.
        Image::Bitmap source = LoadPng(c.input);
        if (c.normalMap)
            GenerateNormalMap(source, 0.5f);
        uint32_t format = 0;
        std::string expected = LibraryTexture(source, c.flags, c.alphaRef, &format);
        EXPECT_EQ(Bytes("out.tex"), expected) << line;
        if (c.format != 0)
            EXPECT_EQ(format, c.format) << line;
        else
            EXPECT_TRUE(format == kTexDxt3 || format == kTexDxt5) << line << " " << format;
    }
}

// The .tex read back level by level: a full chain of the right sizes, the
// largest level decoding close to the source.
TEST_F(CrestleProgram, TextureHoldsTheWholeMipChain)
{
    ASSERT_EQ(Crestle({ "rock.png", "rock.tex" }).exitCode, 0);
    File file(String::StringFromCStr(PathOf("rock.tex").c_str()), kFileRead, kShareAll);
    TexImage texture;
    TexHeader header;
    Array<uint8_t> data;
    // Levels count from the smallest up: level 0 is 1 x 1 and level 8 is 256 x 256, hence nine.
    for (int32_t level = 0; level < 9; level++) {
        ASSERT_TRUE(texture.Read(&header, &file, data, level)) << level;
        EXPECT_EQ(data.Count(), texture.MipSize(level)) << level;
        // DXT1 stores 8 bytes per 4 x 4 block, and a level smaller than a block still takes a
        // whole one: levels 0 to 2 have 8 bytes, level 3 has 2 x 2 blocks or 32 bytes, level 8 has
        // 64 x 64 blocks or 32768 bytes.
        int32_t side = 1 << level;
        EXPECT_EQ(data.Count(), std::max(1, side / 4) * std::max(1, side / 4) * 8) << level;
    }
    EXPECT_EQ(header.width, 256u);
    EXPECT_EQ(header.height, 256u);
    EXPECT_EQ(header.mipCount, 9u);
    EXPECT_EQ(header.format, uint32_t(kTexDxt1));
    EXPECT_GT(LoadPng("rock.png").ComputePsnr(DecodeTexture("rock.tex"), false), 30.0);

    ASSERT_EQ(Crestle({ "-f", "-m", "rock.png", "one.tex" }).exitCode, 0);
    // With -m the file holds the largest level alone, 32768 bytes of blocks, and 16 bytes besides:
    // 32784 in total.
    EXPECT_EQ(Bytes("one.tex").size(), 16u + 64u * 64u * 8u);
}

// Verbose mode names the format, the time and the PSNR of the decoded file.
TEST_F(CrestleProgram, VerboseReportsFormatTimeAndPsnr)
{
    ProcessResult result = Crestle({ "-fv", "rock.png", "rock.tex" });
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // regex_match must cover the whole output, so an extra or missing line fails. The time varies
    // and is matched only in shape; the two PSNR values are captured for the comparison below.
    std::regex report("Crestle v1.8\noutput format: DXT1\ntook [0-9]+\\.[0-9]{4} sec\n"
                      "PSNR: ([0-9]+\\.[0-9]{6}) dB \\(perceptual: ([0-9]+\\.[0-9]{6}) dB\\)\nsuccess\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(result.out, match, report)) << result.out;
    Image::Bitmap source = LoadPng("rock.png");
    Image::Bitmap decoded = DecodeTexture("rock.tex");
    char plain[64];
    char perceptual[64];
    // Formatted to six decimals like the program's report and compared as text, which needs no
    // tolerance because both sides measure the same file against the same source.
    std::snprintf(plain, sizeof plain, "%0.6lf", source.ComputePsnr(decoded, false));
    std::snprintf(perceptual, sizeof perceptual, "%0.6lf", source.ComputePsnr(decoded, true));
    EXPECT_EQ(match[1].str(), plain);
    EXPECT_EQ(match[2].str(), perceptual);

    struct Case {
        std::vector<std::string> args;
        const char* out;
    };
    const Case cases[] = {
        { { "-fv", "--ati1", "rock.png", "a.tex" }, "output format: BC4\n" },
        { { "-fv", "--ati2", "rock.png", "a.tex" }, "output format: BC5\n" },
        { { "-fv", "-C", "0.25", "soft.png", "a.tex" }, "alpha-ref (coverage) for mips: 64\n" },
    };
    for (const Case& c : cases) {
        ProcessResult r = Crestle(c.args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    }
    // DDS: no read-back; PNG: only the banner and "success".
    ProcessResult dds = Crestle({ "-fve", "rock.png", "rock.dds" });
    EXPECT_EQ(dds.out.find("PSNR"), std::string::npos) << dds.out;
    EXPECT_NE(dds.out.find("output format: DXT1\n"), std::string::npos) << dds.out;
    ProcessResult png = Crestle({ "-fvn", "rock.png", "copy.png" });
    EXPECT_EQ(png.out, "Crestle v1.8\nsuccess\n");
}

// DDS files open in Pillow and ImageMagick and show the image.
TEST_F(CrestleProgram, DdsOpensInOtherTools)
{
    struct Case {
        const char* input;
        const char* fourCC;
    };
    for (const Case& c : { Case{ "rock.png", "DXT1" }, { "cut.png", "DXT3" }, { "soft.png", "" } }) {
        ASSERT_EQ(Crestle({ "-fe", c.input, "out.dds" }).exitCode, 0) << c.input;
        // Pillow reports the size, the four-character code at bytes 84 to 87 of the DDS file and
        // the PSNR over red, green and blue; the conversion to RGB leaves alpha out. 65025 is 255
        // squared, and the floor of 1e-9 avoids a division by zero for identical images.
        ProcessResult pillow = Run(PYTHON3, { "-c",
                                              "import sys, math\n"
                                              "from PIL import Image, ImageChops, ImageStat\n"
                                              "dds = Image.open(sys.argv[1]); src = Image.open(sys.argv[2])\n"
                                              "a = dds.convert('RGB'); b = src.convert('RGB')\n"
                                              "mse = sum(ImageStat.Stat(ImageChops.difference(a, b)).rms[i] ** 2 for i in range(3)) / 3\n"
                                              "print(dds.size[0], dds.size[1], open(sys.argv[1], 'rb').read()[84:88].decode(),\n"
                                              "      '%.1f' % (10 * math.log10(65025 / max(mse, 1e-9))))\n",
                                              PathOf("out.dds"), PathOf(c.input) });
        std::istringstream fields(pillow.out);
        int width = 0, height = 0;
        std::string fourCC;
        double psnr = 0.0;
        fields >> width >> height >> fourCC >> psnr;
        Image::Bitmap source = LoadPng(c.input);
        EXPECT_EQ(width, source.width) << c.input;
        EXPECT_EQ(height, source.height) << c.input;
        if (*c.fourCC)
            EXPECT_EQ(fourCC, c.fourCC) << c.input;
        else
            EXPECT_TRUE(fourCC == "DXT3" || fourCC == "DXT5") << fourCC;
        // 28 dB corresponds to a mean squared error of about 103: 65025 / 103 is about 631, and 10
        // x log10 of that is 28.
        EXPECT_GT(psnr, 28.0) << c.input;

        ProcessResult magick = Run("/usr/bin/convert", { PathOf("out.dds"), PathOf("magick.png") });
        EXPECT_EQ(magick.exitCode, 0);
        Image::Bitmap converted = LoadPng("magick.png");
        EXPECT_EQ(converted.width, source.width);
        EXPECT_GT(source.ComputePsnr(converted, false), 28.0) << c.input;
    }
}

// -n writes the (pre-filtered) image as PNG; -A premultiplies it first.
TEST_F(CrestleProgram, PngOutputKeepsThePixels)
{
    ASSERT_EQ(Crestle({ "-n", "soft.png", "plain.png" }).exitCode, 0);
    ASSERT_EQ(Crestle({ "-nA", "soft.png", "pre.png" }).exitCode, 0);
    ASSERT_EQ(Crestle({ "-nR", "--zero-blue", "soft.png", "inverted.png" }).exitCode, 0);
    // Pixels are compared exactly, as RGBA tuples. Premultiplying truncates: red 200 with alpha
    // 100 must give 200 x 100 // 255 = 78. In the third file red is inverted, blue is 0, and green
    // and alpha are carried over unchanged.
    ProcessResult check = Run(PYTHON3, { "-c",
                                         "import sys\n"
                                         "from PIL import Image\n"
                                         "src = list(Image.open(sys.argv[1]).convert('RGBA').getdata())\n"
                                         "plain = list(Image.open(sys.argv[2]).convert('RGBA').getdata())\n"
                                         "pre = list(Image.open(sys.argv[3]).convert('RGBA').getdata())\n"
                                         "inv = list(Image.open(sys.argv[4]).convert('RGBA').getdata())\n"
                                         "print(plain == src,\n"
                                         "      pre == [(r * a // 255, g * a // 255, b * a // 255, a) for r, g, b, a in src],\n"
                                         "      inv == [(255 - r, g, 0, a) for r, g, b, a in src])\n",
                                         PathOf("soft.png"), PathOf("plain.png"), PathOf("pre.png"),
                                         PathOf("inverted.png") });
    EXPECT_EQ(check.out, "True True True\n");
}

// The brute-force search on one 4 x 4 block never does worse than the
// normal search.
#if !CORE_SANITIZE
TEST_F(CrestleProgram, BruteForceOnOneBlock)
{
    // A 4 x 4 crop makes a single DXT1 block, which keeps the slow search short.
    Run(PYTHON3, { "-c",
                   "import sys\n"
                   "from PIL import Image\n"
                   "Image.open(sys.argv[1]).convert('RGB').crop((100, 100, 104, 104)).save(sys.argv[2])\n",
                   PathOf("rock.png"), PathOf("tiny.png") });
    ProcessResult fast = Crestle({ "-m", "tiny.png", "fast.tex" });
    // -m leaves the smaller levels out, so this one block is the whole texture; v adds the format
    // line checked below.
    ProcessResult slow = Crestle({ "-mhv", "tiny.png", "slow.tex" });
    ASSERT_EQ(fast.exitCode, 0);
    ASSERT_EQ(slow.exitCode, 0) << slow.err;
    EXPECT_NE(slow.out.find("output format: DXT1\n"), std::string::npos) << slow.out;
    Image::Bitmap tiny = LoadPng("tiny.png");
    EXPECT_GE(tiny.ComputePsnr(DecodeTexture("slow.tex"), false), tiny.ComputePsnr(DecodeTexture("fast.tex"), false));
}
#endif

// a.png is never created, yet the exit code is 1 and not the 2 of an input that cannot be opened,
// so the command line has to be judged before the input is opened. The reason goes to standard
// error and the usage to standard output.
TEST_F(CrestleProgram, RejectedCommandLinesPrintTheUsageAndExitWithOne)
{
    struct Case {
        std::vector<std::string> args;
        const char* err;
        bool banner;
    };
    // The fifth case puts -v before the bad group, and the banner must then come out ahead of the
    // usage even though the command line is refused.
    const Case cases[] = {
        { {}, "filename not specified\n", false },
        { { "rock.png" }, "output filename not specified\n", false },
        { { "a.png", "b.tex", "c.tex" }, "invalid extra filename: c.tex\n", false },
        { { "-x", "a.png", "b.tex" }, "invalid argument: -x\n", false },
        { { "-v", "-fq", "a.png", "b.tex" }, "invalid argument: -fq\n", true },
        // Read as letters: '-' skipped, 'n' accepted, 'o' rejected.
        { { "--normal-flat", "2", "a.png", "b.tex" }, "invalid argument: --normal-flat\n", false },
    };
    for (const Case& c : cases) {
        ProcessResult result = Crestle(c.args);
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, std::string(c.banner ? "Crestle v1.8\n" : "") + kUsage);
    }
    ProcessResult help = Crestle({ "-?" });
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out, kUsage);
    EXPECT_EQ(help.err, "");
    // The long form of the flatness takes its value; -h is not help.
    ProcessResult flat = Crestle({ "-fm", "--normal-flatness", "2", "rock.png", "flat.tex" });
    // Success shows that 2 was consumed as the option's value; counted as a filename it would have
    // made three, which ends in exit code 1.
    EXPECT_EQ(flat.exitCode, 0) << flat.err;
}

TEST_F(CrestleProgram, AsksBeforeOverwriting)
{
    struct Case {
        const char* answer;
        bool overwrites;
    };
    // A lower-case y is needed to overwrite; Y counts as a refusal, just like n.
    for (const Case& c : { Case{ "y", true }, { "Y", false }, { "n\n", false }, { "", false } }) {
        WriteFileBytes(PathOf("out.tex"), "old");
        ProcessResult result = Crestle({ "-v", "rock.png", "out.tex" }, c.answer);
        std::string asked = "Crestle v1.8\noutput filename (out.tex) already exists, overwrite? (y/n)\n";
        // A refusal is not an error: the exit code is 0 either way, so the contents of out.tex
        // have to tell whether it was written.
        EXPECT_EQ(result.exitCode, 0) << c.answer;
        // After y the verbose report follows the question, so only the start of the output is
        // compared here. After a refusal the output must be the question and "aborted", with
        // nothing more.
        EXPECT_EQ(result.out.substr(0, asked.size()), asked) << c.answer;
        if (!c.overwrites) {
            EXPECT_EQ(result.out, asked + "aborted\n") << c.answer;
        }
        EXPECT_EQ(Bytes("out.tex") == "old", !c.overwrites) << c.answer;
    }
    WriteFileBytes(PathOf("out.tex"), "old");
    ProcessResult forced = Crestle({ "-f", "rock.png", "out.tex" }, "n");
    EXPECT_EQ(forced.out, "");
    EXPECT_NE(Bytes("out.tex"), "old");
}

// Each stage of a run has its own exit code: 2 when the input cannot be opened, 3 when it cannot
// be read as an image, 4 when the output cannot be created and 5 when writing it fails.
TEST_F(CrestleProgram, FailuresExitWithTheirCodeAndKeepTheOldOutput)
{
    WriteFileBytes(PathOf("notes.txt"), "not an image at all");
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* err;
    };
    const Case cases[] = {
        { { "-f", "missing.png", "out.tex" }, 2, "failed to open missing.png!\n" },
        { { "-f", "notes.txt", "out.tex" }, 3, "failed to read notes.txt!\n" },
        { { "-f", "rock.png", "no/such/folder/out.tex" }, 4, "failed to create output file (no/such/folder/out.tex)\n" },
    };
    for (const Case& c : cases) {
        ProcessResult result = Crestle(c.args);
        EXPECT_EQ(result.exitCode, c.code) << c.err;
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
    }

    // A well-formed PNG without pixels (width or height 0) has nothing to
    // compress: refused as unreadable before the old output is touched.
    Run(PYTHON3, { "-c",
                   "import struct, sys, zlib\n"
                   "def chunk(kind, data):\n"
                   "    body = kind + data\n"
                   "    return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body))\n"
                   "for path, w, h in ((sys.argv[1], 0, 0), (sys.argv[2], 5, 0), (sys.argv[3], 0, 5)):\n"
                   "    open(path, 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0))\n"
                   "        + chunk(b'IDAT', zlib.compress(b'')) + chunk(b'IEND', b''))\n",
                   PathOf("empty.png"), PathOf("flat.png"), PathOf("thin.png") });
    // Each of the three sizes is tried with texture, PNG and DDS output. out.tex is written again
    // before each run, so a damaged file points to the run that did it.
    for (const char* name : { "empty.png", "flat.png", "thin.png" }) {
        for (const char* options : { "-f", "-fn", "-fe" }) {
            WriteFileBytes(PathOf("out.tex"), "previous texture");
            ProcessResult result = Crestle({ options, name, "out.tex" });
            EXPECT_EQ(result.exitCode, 3) << name << " " << options;
            EXPECT_EQ(result.err, std::string("failed to read ") + name + "!\n");
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(Bytes("out.tex"), "previous texture") << name << " " << options;
        }
    }

    // A write that fails part way (the file size limit stops it) keeps the
    // previous output and leaves no temporary file.
    WriteFileBytes(PathOf("out.tex"), "previous texture");
    // Taken after out.tex is written, so the list holds the files that should be there and a
    // leftover temporary file makes it differ.
    std::vector<std::string> before = ListFolder();
    ProcessOptions limited;
    // 4096 bytes is well below the 43720 of the full texture (43704 bytes of DXT1 levels plus 16),
    // so the limit is reached before the file is complete.
    limited.fileSizeLimit = 4096;
    for (const std::vector<std::string>& args : { std::vector<std::string>{ "-f", "rock.png", "out.tex" },
                                                  std::vector<std::string>{ "-fn", "rock.png", "out.tex" } }) {
        ProcessResult result = Crestle(args, "", limited);
        EXPECT_EQ(result.exitCode, 5) << args[0];
        EXPECT_EQ(result.err, "failed to write output file (out.tex)\n");
        // Writing straight into out.tex would already have destroyed the old contents by the time
        // the limit is hit.
        EXPECT_EQ(Bytes("out.tex"), "previous texture");
        EXPECT_EQ(ListFolder(), before);
    }

    // A .tex input is decoded (largest level) and compressed again.
    ASSERT_EQ(Crestle({ "-f", "rock.png", "first.tex" }).exitCode, 0);
    ProcessResult again = Crestle({ "-f", "first.tex", "second.tex" });
    EXPECT_EQ(again.exitCode, 0) << again.err;
    // Measured against the first decoded texture instead of rock.png, so the figure shows the loss
    // of the second compression alone.
    EXPECT_GT(DecodeTexture("first.tex").ComputePsnr(DecodeTexture("second.tex"), false), 30.0);
}

} // namespace
