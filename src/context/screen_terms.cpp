#include "context/screen_terms.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>

#include <openssl/evp.h>
#include <zstd.h>

#include "base/files.h"
#include "base/memory.h"
#include "base/temp_folder.h"
#include "base/utf8.h"
#include "context/segmenter.h"

namespace tq::screen_terms {
namespace {

// Character properties of Unicode 14 (Alphabetic, the numeric categories Nd, Nl and No, and the
// simple lower-case mapping), taken from the Unicode Character Database. The program classifies
// text from any application, so ASCII-only rules would cut or keep the wrong characters.
struct Range {
  char32_t first;
  char32_t last;
};

// Code points first, first + stride, ... up to last map to themselves plus delta.
struct LowerRun {
  char32_t first;
  char32_t last;
  int delta;
  int stride;
};

// clang-format off
constexpr Range kAlphabetic[] = {
    {0x41, 0x5A}, {0x61, 0x7A}, {0xAA, 0xAA}, {0xB5, 0xB5}, {0xBA, 0xBA}, {0xC0, 0xD6},
    {0xD8, 0xF6}, {0xF8, 0x2C1}, {0x2C6, 0x2D1}, {0x2E0, 0x2E4}, {0x2EC, 0x2EC}, {0x2EE, 0x2EE},
    {0x345, 0x345}, {0x370, 0x374}, {0x376, 0x377}, {0x37A, 0x37D}, {0x37F, 0x37F}, {0x386, 0x386},
    {0x388, 0x38A}, {0x38C, 0x38C}, {0x38E, 0x3A1}, {0x3A3, 0x3F5}, {0x3F7, 0x481}, {0x48A, 0x52F},
    {0x531, 0x556}, {0x559, 0x559}, {0x560, 0x588}, {0x5B0, 0x5BD}, {0x5BF, 0x5BF}, {0x5C1, 0x5C2},
    {0x5C4, 0x5C5}, {0x5C7, 0x5C7}, {0x5D0, 0x5EA}, {0x5EF, 0x5F2}, {0x610, 0x61A}, {0x620, 0x657},
    {0x659, 0x65F}, {0x66E, 0x6D3}, {0x6D5, 0x6DC}, {0x6E1, 0x6E8}, {0x6ED, 0x6EF}, {0x6FA, 0x6FC},
    {0x6FF, 0x6FF}, {0x710, 0x73F}, {0x74D, 0x7B1}, {0x7CA, 0x7EA}, {0x7F4, 0x7F5}, {0x7FA, 0x7FA},
    {0x800, 0x817}, {0x81A, 0x82C}, {0x840, 0x858}, {0x860, 0x86A}, {0x870, 0x887}, {0x889, 0x88E},
    {0x8A0, 0x8C9}, {0x8D4, 0x8DF}, {0x8E3, 0x8E9}, {0x8F0, 0x93B}, {0x93D, 0x94C}, {0x94E, 0x950},
    {0x955, 0x963}, {0x971, 0x983}, {0x985, 0x98C}, {0x98F, 0x990}, {0x993, 0x9A8}, {0x9AA, 0x9B0},
    {0x9B2, 0x9B2}, {0x9B6, 0x9B9}, {0x9BD, 0x9C4}, {0x9C7, 0x9C8}, {0x9CB, 0x9CC}, {0x9CE, 0x9CE},
    {0x9D7, 0x9D7}, {0x9DC, 0x9DD}, {0x9DF, 0x9E3}, {0x9F0, 0x9F1}, {0x9FC, 0x9FC}, {0xA01, 0xA03},
    {0xA05, 0xA0A}, {0xA0F, 0xA10}, {0xA13, 0xA28}, {0xA2A, 0xA30}, {0xA32, 0xA33}, {0xA35, 0xA36},
    {0xA38, 0xA39}, {0xA3E, 0xA42}, {0xA47, 0xA48}, {0xA4B, 0xA4C}, {0xA51, 0xA51}, {0xA59, 0xA5C},
    {0xA5E, 0xA5E}, {0xA70, 0xA75}, {0xA81, 0xA83}, {0xA85, 0xA8D}, {0xA8F, 0xA91}, {0xA93, 0xAA8},
    {0xAAA, 0xAB0}, {0xAB2, 0xAB3}, {0xAB5, 0xAB9}, {0xABD, 0xAC5}, {0xAC7, 0xAC9}, {0xACB, 0xACC},
    {0xAD0, 0xAD0}, {0xAE0, 0xAE3}, {0xAF9, 0xAFC}, {0xB01, 0xB03}, {0xB05, 0xB0C}, {0xB0F, 0xB10},
    {0xB13, 0xB28}, {0xB2A, 0xB30}, {0xB32, 0xB33}, {0xB35, 0xB39}, {0xB3D, 0xB44}, {0xB47, 0xB48},
    {0xB4B, 0xB4C}, {0xB56, 0xB57}, {0xB5C, 0xB5D}, {0xB5F, 0xB63}, {0xB71, 0xB71}, {0xB82, 0xB83},
    {0xB85, 0xB8A}, {0xB8E, 0xB90}, {0xB92, 0xB95}, {0xB99, 0xB9A}, {0xB9C, 0xB9C}, {0xB9E, 0xB9F},
    {0xBA3, 0xBA4}, {0xBA8, 0xBAA}, {0xBAE, 0xBB9}, {0xBBE, 0xBC2}, {0xBC6, 0xBC8}, {0xBCA, 0xBCC},
    {0xBD0, 0xBD0}, {0xBD7, 0xBD7}, {0xC00, 0xC03}, {0xC05, 0xC0C}, {0xC0E, 0xC10}, {0xC12, 0xC28},
    {0xC2A, 0xC39}, {0xC3D, 0xC44}, {0xC46, 0xC48}, {0xC4A, 0xC4C}, {0xC55, 0xC56}, {0xC58, 0xC5A},
    {0xC5D, 0xC5D}, {0xC60, 0xC63}, {0xC80, 0xC83}, {0xC85, 0xC8C}, {0xC8E, 0xC90}, {0xC92, 0xCA8},
    {0xCAA, 0xCB3}, {0xCB5, 0xCB9}, {0xCBD, 0xCC4}, {0xCC6, 0xCC8}, {0xCCA, 0xCCC}, {0xCD5, 0xCD6},
    {0xCDD, 0xCDE}, {0xCE0, 0xCE3}, {0xCF1, 0xCF2}, {0xD00, 0xD0C}, {0xD0E, 0xD10}, {0xD12, 0xD3A},
    {0xD3D, 0xD44}, {0xD46, 0xD48}, {0xD4A, 0xD4C}, {0xD4E, 0xD4E}, {0xD54, 0xD57}, {0xD5F, 0xD63},
    {0xD7A, 0xD7F}, {0xD81, 0xD83}, {0xD85, 0xD96}, {0xD9A, 0xDB1}, {0xDB3, 0xDBB}, {0xDBD, 0xDBD},
    {0xDC0, 0xDC6}, {0xDCF, 0xDD4}, {0xDD6, 0xDD6}, {0xDD8, 0xDDF}, {0xDF2, 0xDF3}, {0xE01, 0xE3A},
    {0xE40, 0xE46}, {0xE4D, 0xE4D}, {0xE81, 0xE82}, {0xE84, 0xE84}, {0xE86, 0xE8A}, {0xE8C, 0xEA3},
    {0xEA5, 0xEA5}, {0xEA7, 0xEB9}, {0xEBB, 0xEBD}, {0xEC0, 0xEC4}, {0xEC6, 0xEC6}, {0xECD, 0xECD},
    {0xEDC, 0xEDF}, {0xF00, 0xF00}, {0xF40, 0xF47}, {0xF49, 0xF6C}, {0xF71, 0xF81}, {0xF88, 0xF97},
    {0xF99, 0xFBC}, {0x1000, 0x1036}, {0x1038, 0x1038}, {0x103B, 0x103F}, {0x1050, 0x108F},
    {0x109A, 0x109D}, {0x10A0, 0x10C5}, {0x10C7, 0x10C7}, {0x10CD, 0x10CD}, {0x10D0, 0x10FA},
    {0x10FC, 0x1248}, {0x124A, 0x124D}, {0x1250, 0x1256}, {0x1258, 0x1258}, {0x125A, 0x125D},
    {0x1260, 0x1288}, {0x128A, 0x128D}, {0x1290, 0x12B0}, {0x12B2, 0x12B5}, {0x12B8, 0x12BE},
    {0x12C0, 0x12C0}, {0x12C2, 0x12C5}, {0x12C8, 0x12D6}, {0x12D8, 0x1310}, {0x1312, 0x1315},
    {0x1318, 0x135A}, {0x1380, 0x138F}, {0x13A0, 0x13F5}, {0x13F8, 0x13FD}, {0x1401, 0x166C},
    {0x166F, 0x167F}, {0x1681, 0x169A}, {0x16A0, 0x16EA}, {0x16EE, 0x16F8}, {0x1700, 0x1713},
    {0x171F, 0x1733}, {0x1740, 0x1753}, {0x1760, 0x176C}, {0x176E, 0x1770}, {0x1772, 0x1773},
    {0x1780, 0x17B3}, {0x17B6, 0x17C8}, {0x17D7, 0x17D7}, {0x17DC, 0x17DC}, {0x1820, 0x1878},
    {0x1880, 0x18AA}, {0x18B0, 0x18F5}, {0x1900, 0x191E}, {0x1920, 0x192B}, {0x1930, 0x1938},
    {0x1950, 0x196D}, {0x1970, 0x1974}, {0x1980, 0x19AB}, {0x19B0, 0x19C9}, {0x1A00, 0x1A1B},
    {0x1A20, 0x1A5E}, {0x1A61, 0x1A74}, {0x1AA7, 0x1AA7}, {0x1ABF, 0x1AC0}, {0x1ACC, 0x1ACE},
    {0x1B00, 0x1B33}, {0x1B35, 0x1B43}, {0x1B45, 0x1B4C}, {0x1B80, 0x1BA9}, {0x1BAC, 0x1BAF},
    {0x1BBA, 0x1BE5}, {0x1BE7, 0x1BF1}, {0x1C00, 0x1C36}, {0x1C4D, 0x1C4F}, {0x1C5A, 0x1C7D},
    {0x1C80, 0x1C88}, {0x1C90, 0x1CBA}, {0x1CBD, 0x1CBF}, {0x1CE9, 0x1CEC}, {0x1CEE, 0x1CF3},
    {0x1CF5, 0x1CF6}, {0x1CFA, 0x1CFA}, {0x1D00, 0x1DBF}, {0x1DE7, 0x1DF4}, {0x1E00, 0x1F15},
    {0x1F18, 0x1F1D}, {0x1F20, 0x1F45}, {0x1F48, 0x1F4D}, {0x1F50, 0x1F57}, {0x1F59, 0x1F59},
    {0x1F5B, 0x1F5B}, {0x1F5D, 0x1F5D}, {0x1F5F, 0x1F7D}, {0x1F80, 0x1FB4}, {0x1FB6, 0x1FBC},
    {0x1FBE, 0x1FBE}, {0x1FC2, 0x1FC4}, {0x1FC6, 0x1FCC}, {0x1FD0, 0x1FD3}, {0x1FD6, 0x1FDB},
    {0x1FE0, 0x1FEC}, {0x1FF2, 0x1FF4}, {0x1FF6, 0x1FFC}, {0x2071, 0x2071}, {0x207F, 0x207F},
    {0x2090, 0x209C}, {0x2102, 0x2102}, {0x2107, 0x2107}, {0x210A, 0x2113}, {0x2115, 0x2115},
    {0x2119, 0x211D}, {0x2124, 0x2124}, {0x2126, 0x2126}, {0x2128, 0x2128}, {0x212A, 0x212D},
    {0x212F, 0x2139}, {0x213C, 0x213F}, {0x2145, 0x2149}, {0x214E, 0x214E}, {0x2160, 0x2188},
    {0x24B6, 0x24E9}, {0x2C00, 0x2CE4}, {0x2CEB, 0x2CEE}, {0x2CF2, 0x2CF3}, {0x2D00, 0x2D25},
    {0x2D27, 0x2D27}, {0x2D2D, 0x2D2D}, {0x2D30, 0x2D67}, {0x2D6F, 0x2D6F}, {0x2D80, 0x2D96},
    {0x2DA0, 0x2DA6}, {0x2DA8, 0x2DAE}, {0x2DB0, 0x2DB6}, {0x2DB8, 0x2DBE}, {0x2DC0, 0x2DC6},
    {0x2DC8, 0x2DCE}, {0x2DD0, 0x2DD6}, {0x2DD8, 0x2DDE}, {0x2DE0, 0x2DFF}, {0x2E2F, 0x2E2F},
    {0x3005, 0x3007}, {0x3021, 0x3029}, {0x3031, 0x3035}, {0x3038, 0x303C}, {0x3041, 0x3096},
    {0x309D, 0x309F}, {0x30A1, 0x30FA}, {0x30FC, 0x30FF}, {0x3105, 0x312F}, {0x3131, 0x318E},
    {0x31A0, 0x31BF}, {0x31F0, 0x31FF}, {0x3400, 0x4DBF}, {0x4E00, 0xA48C}, {0xA4D0, 0xA4FD},
    {0xA500, 0xA60C}, {0xA610, 0xA61F}, {0xA62A, 0xA62B}, {0xA640, 0xA66E}, {0xA674, 0xA67B},
    {0xA67F, 0xA6EF}, {0xA717, 0xA71F}, {0xA722, 0xA788}, {0xA78B, 0xA7CA}, {0xA7D0, 0xA7D1},
    {0xA7D3, 0xA7D3}, {0xA7D5, 0xA7D9}, {0xA7F2, 0xA805}, {0xA807, 0xA827}, {0xA840, 0xA873},
    {0xA880, 0xA8C3}, {0xA8C5, 0xA8C5}, {0xA8F2, 0xA8F7}, {0xA8FB, 0xA8FB}, {0xA8FD, 0xA8FF},
    {0xA90A, 0xA92A}, {0xA930, 0xA952}, {0xA960, 0xA97C}, {0xA980, 0xA9B2}, {0xA9B4, 0xA9BF},
    {0xA9CF, 0xA9CF}, {0xA9E0, 0xA9EF}, {0xA9FA, 0xA9FE}, {0xAA00, 0xAA36}, {0xAA40, 0xAA4D},
    {0xAA60, 0xAA76}, {0xAA7A, 0xAABE}, {0xAAC0, 0xAAC0}, {0xAAC2, 0xAAC2}, {0xAADB, 0xAADD},
    {0xAAE0, 0xAAEF}, {0xAAF2, 0xAAF5}, {0xAB01, 0xAB06}, {0xAB09, 0xAB0E}, {0xAB11, 0xAB16},
    {0xAB20, 0xAB26}, {0xAB28, 0xAB2E}, {0xAB30, 0xAB5A}, {0xAB5C, 0xAB69}, {0xAB70, 0xABEA},
    {0xAC00, 0xD7A3}, {0xD7B0, 0xD7C6}, {0xD7CB, 0xD7FB}, {0xF900, 0xFA6D}, {0xFA70, 0xFAD9},
    {0xFB00, 0xFB06}, {0xFB13, 0xFB17}, {0xFB1D, 0xFB28}, {0xFB2A, 0xFB36}, {0xFB38, 0xFB3C},
    {0xFB3E, 0xFB3E}, {0xFB40, 0xFB41}, {0xFB43, 0xFB44}, {0xFB46, 0xFBB1}, {0xFBD3, 0xFD3D},
    {0xFD50, 0xFD8F}, {0xFD92, 0xFDC7}, {0xFDF0, 0xFDFB}, {0xFE70, 0xFE74}, {0xFE76, 0xFEFC},
    {0xFF21, 0xFF3A}, {0xFF41, 0xFF5A}, {0xFF66, 0xFFBE}, {0xFFC2, 0xFFC7}, {0xFFCA, 0xFFCF},
    {0xFFD2, 0xFFD7}, {0xFFDA, 0xFFDC}, {0x10000, 0x1000B}, {0x1000D, 0x10026}, {0x10028, 0x1003A},
    {0x1003C, 0x1003D}, {0x1003F, 0x1004D}, {0x10050, 0x1005D}, {0x10080, 0x100FA},
    {0x10140, 0x10174}, {0x10280, 0x1029C}, {0x102A0, 0x102D0}, {0x10300, 0x1031F},
    {0x1032D, 0x1034A}, {0x10350, 0x1037A}, {0x10380, 0x1039D}, {0x103A0, 0x103C3},
    {0x103C8, 0x103CF}, {0x103D1, 0x103D5}, {0x10400, 0x1049D}, {0x104B0, 0x104D3},
    {0x104D8, 0x104FB}, {0x10500, 0x10527}, {0x10530, 0x10563}, {0x10570, 0x1057A},
    {0x1057C, 0x1058A}, {0x1058C, 0x10592}, {0x10594, 0x10595}, {0x10597, 0x105A1},
    {0x105A3, 0x105B1}, {0x105B3, 0x105B9}, {0x105BB, 0x105BC}, {0x10600, 0x10736},
    {0x10740, 0x10755}, {0x10760, 0x10767}, {0x10780, 0x10785}, {0x10787, 0x107B0},
    {0x107B2, 0x107BA}, {0x10800, 0x10805}, {0x10808, 0x10808}, {0x1080A, 0x10835},
    {0x10837, 0x10838}, {0x1083C, 0x1083C}, {0x1083F, 0x10855}, {0x10860, 0x10876},
    {0x10880, 0x1089E}, {0x108E0, 0x108F2}, {0x108F4, 0x108F5}, {0x10900, 0x10915},
    {0x10920, 0x10939}, {0x10980, 0x109B7}, {0x109BE, 0x109BF}, {0x10A00, 0x10A03},
    {0x10A05, 0x10A06}, {0x10A0C, 0x10A13}, {0x10A15, 0x10A17}, {0x10A19, 0x10A35},
    {0x10A60, 0x10A7C}, {0x10A80, 0x10A9C}, {0x10AC0, 0x10AC7}, {0x10AC9, 0x10AE4},
    {0x10B00, 0x10B35}, {0x10B40, 0x10B55}, {0x10B60, 0x10B72}, {0x10B80, 0x10B91},
    {0x10C00, 0x10C48}, {0x10C80, 0x10CB2}, {0x10CC0, 0x10CF2}, {0x10D00, 0x10D27},
    {0x10E80, 0x10EA9}, {0x10EAB, 0x10EAC}, {0x10EB0, 0x10EB1}, {0x10F00, 0x10F1C},
    {0x10F27, 0x10F27}, {0x10F30, 0x10F45}, {0x10F70, 0x10F81}, {0x10FB0, 0x10FC4},
    {0x10FE0, 0x10FF6}, {0x11000, 0x11045}, {0x11071, 0x11075}, {0x11082, 0x110B8},
    {0x110C2, 0x110C2}, {0x110D0, 0x110E8}, {0x11100, 0x11132}, {0x11144, 0x11147},
    {0x11150, 0x11172}, {0x11176, 0x11176}, {0x11180, 0x111BF}, {0x111C1, 0x111C4},
    {0x111CE, 0x111CF}, {0x111DA, 0x111DA}, {0x111DC, 0x111DC}, {0x11200, 0x11211},
    {0x11213, 0x11234}, {0x11237, 0x11237}, {0x1123E, 0x1123E}, {0x11280, 0x11286},
    {0x11288, 0x11288}, {0x1128A, 0x1128D}, {0x1128F, 0x1129D}, {0x1129F, 0x112A8},
    {0x112B0, 0x112E8}, {0x11300, 0x11303}, {0x11305, 0x1130C}, {0x1130F, 0x11310},
    {0x11313, 0x11328}, {0x1132A, 0x11330}, {0x11332, 0x11333}, {0x11335, 0x11339},
    {0x1133D, 0x11344}, {0x11347, 0x11348}, {0x1134B, 0x1134C}, {0x11350, 0x11350},
    {0x11357, 0x11357}, {0x1135D, 0x11363}, {0x11400, 0x11441}, {0x11443, 0x11445},
    {0x11447, 0x1144A}, {0x1145F, 0x11461}, {0x11480, 0x114C1}, {0x114C4, 0x114C5},
    {0x114C7, 0x114C7}, {0x11580, 0x115B5}, {0x115B8, 0x115BE}, {0x115D8, 0x115DD},
    {0x11600, 0x1163E}, {0x11640, 0x11640}, {0x11644, 0x11644}, {0x11680, 0x116B5},
    {0x116B8, 0x116B8}, {0x11700, 0x1171A}, {0x1171D, 0x1172A}, {0x11740, 0x11746},
    {0x11800, 0x11838}, {0x118A0, 0x118DF}, {0x118FF, 0x11906}, {0x11909, 0x11909},
    {0x1190C, 0x11913}, {0x11915, 0x11916}, {0x11918, 0x11935}, {0x11937, 0x11938},
    {0x1193B, 0x1193C}, {0x1193F, 0x11942}, {0x119A0, 0x119A7}, {0x119AA, 0x119D7},
    {0x119DA, 0x119DF}, {0x119E1, 0x119E1}, {0x119E3, 0x119E4}, {0x11A00, 0x11A32},
    {0x11A35, 0x11A3E}, {0x11A50, 0x11A97}, {0x11A9D, 0x11A9D}, {0x11AB0, 0x11AF8},
    {0x11C00, 0x11C08}, {0x11C0A, 0x11C36}, {0x11C38, 0x11C3E}, {0x11C40, 0x11C40},
    {0x11C72, 0x11C8F}, {0x11C92, 0x11CA7}, {0x11CA9, 0x11CB6}, {0x11D00, 0x11D06},
    {0x11D08, 0x11D09}, {0x11D0B, 0x11D36}, {0x11D3A, 0x11D3A}, {0x11D3C, 0x11D3D},
    {0x11D3F, 0x11D41}, {0x11D43, 0x11D43}, {0x11D46, 0x11D47}, {0x11D60, 0x11D65},
    {0x11D67, 0x11D68}, {0x11D6A, 0x11D8E}, {0x11D90, 0x11D91}, {0x11D93, 0x11D96},
    {0x11D98, 0x11D98}, {0x11EE0, 0x11EF6}, {0x11FB0, 0x11FB0}, {0x12000, 0x12399},
    {0x12400, 0x1246E}, {0x12480, 0x12543}, {0x12F90, 0x12FF0}, {0x13000, 0x1342E},
    {0x14400, 0x14646}, {0x16800, 0x16A38}, {0x16A40, 0x16A5E}, {0x16A70, 0x16ABE},
    {0x16AD0, 0x16AED}, {0x16B00, 0x16B2F}, {0x16B40, 0x16B43}, {0x16B63, 0x16B77},
    {0x16B7D, 0x16B8F}, {0x16E40, 0x16E7F}, {0x16F00, 0x16F4A}, {0x16F4F, 0x16F87},
    {0x16F8F, 0x16F9F}, {0x16FE0, 0x16FE1}, {0x16FE3, 0x16FE3}, {0x16FF0, 0x16FF1},
    {0x17000, 0x187F7}, {0x18800, 0x18CD5}, {0x18D00, 0x18D08}, {0x1AFF0, 0x1AFF3},
    {0x1AFF5, 0x1AFFB}, {0x1AFFD, 0x1AFFE}, {0x1B000, 0x1B122}, {0x1B150, 0x1B152},
    {0x1B164, 0x1B167}, {0x1B170, 0x1B2FB}, {0x1BC00, 0x1BC6A}, {0x1BC70, 0x1BC7C},
    {0x1BC80, 0x1BC88}, {0x1BC90, 0x1BC99}, {0x1BC9E, 0x1BC9E}, {0x1D400, 0x1D454},
    {0x1D456, 0x1D49C}, {0x1D49E, 0x1D49F}, {0x1D4A2, 0x1D4A2}, {0x1D4A5, 0x1D4A6},
    {0x1D4A9, 0x1D4AC}, {0x1D4AE, 0x1D4B9}, {0x1D4BB, 0x1D4BB}, {0x1D4BD, 0x1D4C3},
    {0x1D4C5, 0x1D505}, {0x1D507, 0x1D50A}, {0x1D50D, 0x1D514}, {0x1D516, 0x1D51C},
    {0x1D51E, 0x1D539}, {0x1D53B, 0x1D53E}, {0x1D540, 0x1D544}, {0x1D546, 0x1D546},
    {0x1D54A, 0x1D550}, {0x1D552, 0x1D6A5}, {0x1D6A8, 0x1D6C0}, {0x1D6C2, 0x1D6DA},
    {0x1D6DC, 0x1D6FA}, {0x1D6FC, 0x1D714}, {0x1D716, 0x1D734}, {0x1D736, 0x1D74E},
    {0x1D750, 0x1D76E}, {0x1D770, 0x1D788}, {0x1D78A, 0x1D7A8}, {0x1D7AA, 0x1D7C2},
    {0x1D7C4, 0x1D7CB}, {0x1DF00, 0x1DF1E}, {0x1E000, 0x1E006}, {0x1E008, 0x1E018},
    {0x1E01B, 0x1E021}, {0x1E023, 0x1E024}, {0x1E026, 0x1E02A}, {0x1E100, 0x1E12C},
    {0x1E137, 0x1E13D}, {0x1E14E, 0x1E14E}, {0x1E290, 0x1E2AD}, {0x1E2C0, 0x1E2EB},
    {0x1E7E0, 0x1E7E6}, {0x1E7E8, 0x1E7EB}, {0x1E7ED, 0x1E7EE}, {0x1E7F0, 0x1E7FE},
    {0x1E800, 0x1E8C4}, {0x1E900, 0x1E943}, {0x1E947, 0x1E947}, {0x1E94B, 0x1E94B},
    {0x1EE00, 0x1EE03}, {0x1EE05, 0x1EE1F}, {0x1EE21, 0x1EE22}, {0x1EE24, 0x1EE24},
    {0x1EE27, 0x1EE27}, {0x1EE29, 0x1EE32}, {0x1EE34, 0x1EE37}, {0x1EE39, 0x1EE39},
    {0x1EE3B, 0x1EE3B}, {0x1EE42, 0x1EE42}, {0x1EE47, 0x1EE47}, {0x1EE49, 0x1EE49},
    {0x1EE4B, 0x1EE4B}, {0x1EE4D, 0x1EE4F}, {0x1EE51, 0x1EE52}, {0x1EE54, 0x1EE54},
    {0x1EE57, 0x1EE57}, {0x1EE59, 0x1EE59}, {0x1EE5B, 0x1EE5B}, {0x1EE5D, 0x1EE5D},
    {0x1EE5F, 0x1EE5F}, {0x1EE61, 0x1EE62}, {0x1EE64, 0x1EE64}, {0x1EE67, 0x1EE6A},
    {0x1EE6C, 0x1EE72}, {0x1EE74, 0x1EE77}, {0x1EE79, 0x1EE7C}, {0x1EE7E, 0x1EE7E},
    {0x1EE80, 0x1EE89}, {0x1EE8B, 0x1EE9B}, {0x1EEA1, 0x1EEA3}, {0x1EEA5, 0x1EEA9},
    {0x1EEAB, 0x1EEBB}, {0x1F130, 0x1F149}, {0x1F150, 0x1F169}, {0x1F170, 0x1F189},
    {0x20000, 0x2A6DF}, {0x2A700, 0x2B738}, {0x2B740, 0x2B81D}, {0x2B820, 0x2CEA1},
    {0x2CEB0, 0x2EBE0}, {0x2F800, 0x2FA1D}, {0x30000, 0x3134A},
};
constexpr Range kNumeric[] = {
    {0x30, 0x39}, {0xB2, 0xB3}, {0xB9, 0xB9}, {0xBC, 0xBE}, {0x660, 0x669}, {0x6F0, 0x6F9},
    {0x7C0, 0x7C9}, {0x966, 0x96F}, {0x9E6, 0x9EF}, {0x9F4, 0x9F9}, {0xA66, 0xA6F}, {0xAE6, 0xAEF},
    {0xB66, 0xB6F}, {0xB72, 0xB77}, {0xBE6, 0xBF2}, {0xC66, 0xC6F}, {0xC78, 0xC7E}, {0xCE6, 0xCEF},
    {0xD58, 0xD5E}, {0xD66, 0xD78}, {0xDE6, 0xDEF}, {0xE50, 0xE59}, {0xED0, 0xED9}, {0xF20, 0xF33},
    {0x1040, 0x1049}, {0x1090, 0x1099}, {0x1369, 0x137C}, {0x16EE, 0x16F0}, {0x17E0, 0x17E9},
    {0x17F0, 0x17F9}, {0x1810, 0x1819}, {0x1946, 0x194F}, {0x19D0, 0x19DA}, {0x1A80, 0x1A89},
    {0x1A90, 0x1A99}, {0x1B50, 0x1B59}, {0x1BB0, 0x1BB9}, {0x1C40, 0x1C49}, {0x1C50, 0x1C59},
    {0x2070, 0x2070}, {0x2074, 0x2079}, {0x2080, 0x2089}, {0x2150, 0x2182}, {0x2185, 0x2189},
    {0x2460, 0x249B}, {0x24EA, 0x24FF}, {0x2776, 0x2793}, {0x2CFD, 0x2CFD}, {0x3007, 0x3007},
    {0x3021, 0x3029}, {0x3038, 0x303A}, {0x3192, 0x3195}, {0x3220, 0x3229}, {0x3248, 0x324F},
    {0x3251, 0x325F}, {0x3280, 0x3289}, {0x32B1, 0x32BF}, {0xA620, 0xA629}, {0xA6E6, 0xA6EF},
    {0xA830, 0xA835}, {0xA8D0, 0xA8D9}, {0xA900, 0xA909}, {0xA9D0, 0xA9D9}, {0xA9F0, 0xA9F9},
    {0xAA50, 0xAA59}, {0xABF0, 0xABF9}, {0xFF10, 0xFF19}, {0x10107, 0x10133}, {0x10140, 0x10178},
    {0x1018A, 0x1018B}, {0x102E1, 0x102FB}, {0x10320, 0x10323}, {0x10341, 0x10341},
    {0x1034A, 0x1034A}, {0x103D1, 0x103D5}, {0x104A0, 0x104A9}, {0x10858, 0x1085F},
    {0x10879, 0x1087F}, {0x108A7, 0x108AF}, {0x108FB, 0x108FF}, {0x10916, 0x1091B},
    {0x109BC, 0x109BD}, {0x109C0, 0x109CF}, {0x109D2, 0x109FF}, {0x10A40, 0x10A48},
    {0x10A7D, 0x10A7E}, {0x10A9D, 0x10A9F}, {0x10AEB, 0x10AEF}, {0x10B58, 0x10B5F},
    {0x10B78, 0x10B7F}, {0x10BA9, 0x10BAF}, {0x10CFA, 0x10CFF}, {0x10D30, 0x10D39},
    {0x10E60, 0x10E7E}, {0x10F1D, 0x10F26}, {0x10F51, 0x10F54}, {0x10FC5, 0x10FCB},
    {0x11052, 0x1106F}, {0x110F0, 0x110F9}, {0x11136, 0x1113F}, {0x111D0, 0x111D9},
    {0x111E1, 0x111F4}, {0x112F0, 0x112F9}, {0x11450, 0x11459}, {0x114D0, 0x114D9},
    {0x11650, 0x11659}, {0x116C0, 0x116C9}, {0x11730, 0x1173B}, {0x118E0, 0x118F2},
    {0x11950, 0x11959}, {0x11C50, 0x11C6C}, {0x11D50, 0x11D59}, {0x11DA0, 0x11DA9},
    {0x11FC0, 0x11FD4}, {0x12400, 0x1246E}, {0x16A60, 0x16A69}, {0x16AC0, 0x16AC9},
    {0x16B50, 0x16B59}, {0x16B5B, 0x16B61}, {0x16E80, 0x16E96}, {0x1D2E0, 0x1D2F3},
    {0x1D360, 0x1D378}, {0x1D7CE, 0x1D7FF}, {0x1E140, 0x1E149}, {0x1E2F0, 0x1E2F9},
    {0x1E8C7, 0x1E8CF}, {0x1E950, 0x1E959}, {0x1EC71, 0x1ECAB}, {0x1ECAD, 0x1ECAF},
    {0x1ECB1, 0x1ECB4}, {0x1ED01, 0x1ED2D}, {0x1ED2F, 0x1ED3D}, {0x1F100, 0x1F10C},
    {0x1FBF0, 0x1FBF9},
};
constexpr LowerRun kLower[] = {
    {0x41, 0x5A, 32, 1}, {0xC0, 0xD6, 32, 1}, {0xD8, 0xDE, 32, 1}, {0x100, 0x12E, 1, 2},
    {0x132, 0x136, 1, 2}, {0x139, 0x147, 1, 2}, {0x14A, 0x176, 1, 2}, {0x178, 0x178, -121, 1},
    {0x179, 0x17D, 1, 2}, {0x181, 0x181, 210, 1}, {0x182, 0x184, 1, 2}, {0x186, 0x186, 206, 1},
    {0x187, 0x187, 1, 1}, {0x189, 0x18A, 205, 1}, {0x18B, 0x18B, 1, 1}, {0x18E, 0x18E, 79, 1},
    {0x18F, 0x18F, 202, 1}, {0x190, 0x190, 203, 1}, {0x191, 0x191, 1, 1}, {0x193, 0x193, 205, 1},
    {0x194, 0x194, 207, 1}, {0x196, 0x196, 211, 1}, {0x197, 0x197, 209, 1}, {0x198, 0x198, 1, 1},
    {0x19C, 0x19C, 211, 1}, {0x19D, 0x19D, 213, 1}, {0x19F, 0x19F, 214, 1}, {0x1A0, 0x1A4, 1, 2},
    {0x1A6, 0x1A6, 218, 1}, {0x1A7, 0x1A7, 1, 1}, {0x1A9, 0x1A9, 218, 1}, {0x1AC, 0x1AC, 1, 1},
    {0x1AE, 0x1AE, 218, 1}, {0x1AF, 0x1AF, 1, 1}, {0x1B1, 0x1B2, 217, 1}, {0x1B3, 0x1B5, 1, 2},
    {0x1B7, 0x1B7, 219, 1}, {0x1B8, 0x1B8, 1, 1}, {0x1BC, 0x1BC, 1, 1}, {0x1C4, 0x1C4, 2, 1},
    {0x1C5, 0x1C5, 1, 1}, {0x1C7, 0x1C7, 2, 1}, {0x1C8, 0x1C8, 1, 1}, {0x1CA, 0x1CA, 2, 1},
    {0x1CB, 0x1DB, 1, 2}, {0x1DE, 0x1EE, 1, 2}, {0x1F1, 0x1F1, 2, 1}, {0x1F2, 0x1F4, 1, 2},
    {0x1F6, 0x1F6, -97, 1}, {0x1F7, 0x1F7, -56, 1}, {0x1F8, 0x21E, 1, 2}, {0x220, 0x220, -130, 1},
    {0x222, 0x232, 1, 2}, {0x23A, 0x23A, 10795, 1}, {0x23B, 0x23B, 1, 1}, {0x23D, 0x23D, -163, 1},
    {0x23E, 0x23E, 10792, 1}, {0x241, 0x241, 1, 1}, {0x243, 0x243, -195, 1}, {0x244, 0x244, 69, 1},
    {0x245, 0x245, 71, 1}, {0x246, 0x24E, 1, 2}, {0x370, 0x372, 1, 2}, {0x376, 0x376, 1, 1},
    {0x37F, 0x37F, 116, 1}, {0x386, 0x386, 38, 1}, {0x388, 0x38A, 37, 1}, {0x38C, 0x38C, 64, 1},
    {0x38E, 0x38F, 63, 1}, {0x391, 0x3A1, 32, 1}, {0x3A3, 0x3AB, 32, 1}, {0x3CF, 0x3CF, 8, 1},
    {0x3D8, 0x3EE, 1, 2}, {0x3F4, 0x3F4, -60, 1}, {0x3F7, 0x3F7, 1, 1}, {0x3F9, 0x3F9, -7, 1},
    {0x3FA, 0x3FA, 1, 1}, {0x3FD, 0x3FF, -130, 1}, {0x400, 0x40F, 80, 1}, {0x410, 0x42F, 32, 1},
    {0x460, 0x480, 1, 2}, {0x48A, 0x4BE, 1, 2}, {0x4C0, 0x4C0, 15, 1}, {0x4C1, 0x4CD, 1, 2},
    {0x4D0, 0x52E, 1, 2}, {0x531, 0x556, 48, 1}, {0x10A0, 0x10C5, 7264, 1},
    {0x10C7, 0x10C7, 7264, 1}, {0x10CD, 0x10CD, 7264, 1}, {0x13A0, 0x13EF, 38864, 1},
    {0x13F0, 0x13F5, 8, 1}, {0x1C90, 0x1CBA, -3008, 1}, {0x1CBD, 0x1CBF, -3008, 1},
    {0x1E00, 0x1E94, 1, 2}, {0x1E9E, 0x1E9E, -7615, 1}, {0x1EA0, 0x1EFE, 1, 2},
    {0x1F08, 0x1F0F, -8, 1}, {0x1F18, 0x1F1D, -8, 1}, {0x1F28, 0x1F2F, -8, 1},
    {0x1F38, 0x1F3F, -8, 1}, {0x1F48, 0x1F4D, -8, 1}, {0x1F59, 0x1F5F, -8, 2},
    {0x1F68, 0x1F6F, -8, 1}, {0x1F88, 0x1F8F, -8, 1}, {0x1F98, 0x1F9F, -8, 1},
    {0x1FA8, 0x1FAF, -8, 1}, {0x1FB8, 0x1FB9, -8, 1}, {0x1FBA, 0x1FBB, -74, 1},
    {0x1FBC, 0x1FBC, -9, 1}, {0x1FC8, 0x1FCB, -86, 1}, {0x1FCC, 0x1FCC, -9, 1},
    {0x1FD8, 0x1FD9, -8, 1}, {0x1FDA, 0x1FDB, -100, 1}, {0x1FE8, 0x1FE9, -8, 1},
    {0x1FEA, 0x1FEB, -112, 1}, {0x1FEC, 0x1FEC, -7, 1}, {0x1FF8, 0x1FF9, -128, 1},
    {0x1FFA, 0x1FFB, -126, 1}, {0x1FFC, 0x1FFC, -9, 1}, {0x2126, 0x2126, -7517, 1},
    {0x212A, 0x212A, -8383, 1}, {0x212B, 0x212B, -8262, 1}, {0x2132, 0x2132, 28, 1},
    {0x2160, 0x216F, 16, 1}, {0x2183, 0x2183, 1, 1}, {0x24B6, 0x24CF, 26, 1},
    {0x2C00, 0x2C2F, 48, 1}, {0x2C60, 0x2C60, 1, 1}, {0x2C62, 0x2C62, -10743, 1},
    {0x2C63, 0x2C63, -3814, 1}, {0x2C64, 0x2C64, -10727, 1}, {0x2C67, 0x2C6B, 1, 2},
    {0x2C6D, 0x2C6D, -10780, 1}, {0x2C6E, 0x2C6E, -10749, 1}, {0x2C6F, 0x2C6F, -10783, 1},
    {0x2C70, 0x2C70, -10782, 1}, {0x2C72, 0x2C72, 1, 1}, {0x2C75, 0x2C75, 1, 1},
    {0x2C7E, 0x2C7F, -10815, 1}, {0x2C80, 0x2CE2, 1, 2}, {0x2CEB, 0x2CED, 1, 2},
    {0x2CF2, 0x2CF2, 1, 1}, {0xA640, 0xA66C, 1, 2}, {0xA680, 0xA69A, 1, 2}, {0xA722, 0xA72E, 1, 2},
    {0xA732, 0xA76E, 1, 2}, {0xA779, 0xA77B, 1, 2}, {0xA77D, 0xA77D, -35332, 1},
    {0xA77E, 0xA786, 1, 2}, {0xA78B, 0xA78B, 1, 1}, {0xA78D, 0xA78D, -42280, 1},
    {0xA790, 0xA792, 1, 2}, {0xA796, 0xA7A8, 1, 2}, {0xA7AA, 0xA7AA, -42308, 1},
    {0xA7AB, 0xA7AB, -42319, 1}, {0xA7AC, 0xA7AC, -42315, 1}, {0xA7AD, 0xA7AD, -42305, 1},
    {0xA7AE, 0xA7AE, -42308, 1}, {0xA7B0, 0xA7B0, -42258, 1}, {0xA7B1, 0xA7B1, -42282, 1},
    {0xA7B2, 0xA7B2, -42261, 1}, {0xA7B3, 0xA7B3, 928, 1}, {0xA7B4, 0xA7C2, 1, 2},
    {0xA7C4, 0xA7C4, -48, 1}, {0xA7C5, 0xA7C5, -42307, 1}, {0xA7C6, 0xA7C6, -35384, 1},
    {0xA7C7, 0xA7C9, 1, 2}, {0xA7D0, 0xA7D0, 1, 1}, {0xA7D6, 0xA7D8, 1, 2}, {0xA7F5, 0xA7F5, 1, 1},
    {0xFF21, 0xFF3A, 32, 1}, {0x10400, 0x10427, 40, 1}, {0x104B0, 0x104D3, 40, 1},
    {0x10570, 0x1057A, 39, 1}, {0x1057C, 0x1058A, 39, 1}, {0x1058C, 0x10592, 39, 1},
    {0x10594, 0x10595, 39, 1}, {0x10C80, 0x10CB2, 64, 1}, {0x118A0, 0x118BF, 32, 1},
    {0x16E40, 0x16E5F, 32, 1}, {0x1E900, 0x1E921, 34, 1},
};
// clang-format on

bool in_table(std::span<const Range> table, char32_t c) {
  auto it = std::upper_bound(table.begin(), table.end(), c,
                             [](char32_t v, const Range& r) { return v < r.first; });
  return it != table.begin() && c <= std::prev(it)->last;
}

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return in_table(kAlphabetic, c);
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return in_table(kNumeric, c);
}

bool is_whitespace(char32_t c) { return base::utf8::is_white_space(c); }

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_cjk(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2A6DF) ||
         (c >= 0x2A700 && c <= 0x2EBEF) || (c >= 0x2F800 && c <= 0x2FA1F) || c == 0x3005 ||
         c == 0x3007;
}

char32_t simple_lower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  auto it = std::upper_bound(std::begin(kLower), std::end(kLower), c,
                             [](char32_t v, const LowerRun& r) { return v < r.first; });
  if (it == std::begin(kLower)) return c;
  const LowerRun& run = *std::prev(it);
  if (c > run.last || (c - run.first) % run.stride != 0) return c;
  return static_cast<char32_t>(static_cast<std::int64_t>(c) + run.delta);
}

void append_utf8(std::string& out, char32_t c) { base::utf8::append_code_point(out, c); }

std::string encode(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) append_utf8(out, c);
  return out;
}

// Text from other applications may hold invalid UTF-8; the segmenter would reject all of it.
std::string valid_copy(std::string_view s) {
  return base::utf8::is_valid(s) ? std::string(s) : base::utf8::to_valid(s);
}

std::string to_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : base::utf8::code_points(s)) {
    if (c == 0x130) {  // İ lowers to i and a combining dot above
      out += "i\xCC\x87";
    } else {
      append_utf8(out, simple_lower(c));
    }
  }
  return out;
}

bool contains_cjk(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto [c, len] = base::utf8::decode_at(s, i);
    if (is_cjk(c)) return true;
    i += len;
  }
  return false;
}

template <class Drop>
std::u32string_view trim_if(std::u32string_view s, Drop drop) {
  while (!s.empty() && drop(s.front())) s.remove_prefix(1);
  while (!s.empty() && drop(s.back())) s.remove_suffix(1);
  return s;
}

std::u32string_view trim_space(std::u32string_view s) { return trim_if(s, is_whitespace); }

std::string trim_space(std::string_view s) {
  return encode(trim_space(base::utf8::code_points(s)));
}

// The cleaning first takes invisible and control characters out and folds spaces into one.
std::u32string drop_invisible(std::u32string_view in) {
  auto dropped = [](char32_t c) {
    return c == 0xAD || (c >= 0x200B && c <= 0x200F) || c == 0x2060 || c == 0xFEFF ||
           (c != '\n' && is_control(c));
  };
  auto space = [](char32_t c) {
    return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
  };
  std::u32string out;
  out.reserve(in.size());
  bool after_space = false;
  for (char32_t c : in) {
    if (dropped(c)) continue;
    if (space(c)) {
      if (!after_space) out.push_back(U' ');
      after_space = true;
      continue;
    }
    out.push_back(c);
    after_space = false;
  }
  return out;
}

// Then a run of one repeated punctuation mark or symbol keeps its first three.
std::u32string cut_runs(std::u32string_view in) {
  auto cuttable = [](char32_t c) {
    return !is_alphabetic(c) && !is_numeric(c) && !is_whitespace(c) && !is_control(c);
  };
  std::u32string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    std::size_t j = i;
    while (j < in.size() && in[j] == in[i]) ++j;
    std::size_t keep = cuttable(in[i]) ? std::min<std::size_t>(j - i, 3) : j - i;
    out.append(keep, in[i]);
    i = j;
  }
  return out;
}

// A line that only tells a time or a date ("10:30 AM", "2024年3月1日").
bool is_time_or_date(std::u32string_view line) {
  static constexpr std::u32string_view kMarks = U":,-./AMPamp上下分午年日时月秒\uFF0C";
  bool digit = false;
  for (char32_t c : line) {
    bool ascii_digit = c >= '0' && c <= '9';
    digit = digit || ascii_digit;
    if (!ascii_digit && !is_whitespace(c) && kMarks.find(c) == std::u32string_view::npos) {
      return false;
    }
  }
  return digit;
}

// The segmenter's files, compressed at build time: name, size and SHA-256 of the original, and
// the zstd frame.
struct EmbeddedDictionary {
  std::string_view name;
  std::uint64_t size;
  std::string_view sha256;
  std::string_view packed;
};

#include "segmenter_dictionaries.inc"

const EmbeddedDictionary* embedded(std::string_view name) {
  for (const EmbeddedDictionary& d : kEmbeddedDictionaries) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    return {};
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

// One embedded dictionary unpacked in memory, checked against the size and hash of the file the
// build embedded: cppjieba aborts the process on a malformed model, and the tables are only
// built from what the build saw.
base::Result<std::string, std::string> inflate(std::string_view name) {
  const EmbeddedDictionary* d = embedded(name);
  std::string what(name);
  if (d == nullptr) return base::err(what + ": not embedded");
  unsigned long long declared = ZSTD_getFrameContentSize(d->packed.data(), d->packed.size());
  if (declared != d->size) return base::err(what + ": the embedded copy is damaged");
  std::string bytes(d->size, '\0');
  std::size_t got = ZSTD_decompress(bytes.data(), bytes.size(), d->packed.data(), d->packed.size());
  if (ZSTD_isError(got)) return base::err(what + ": " + ZSTD_getErrorName(got));
  if (got != d->size || sha256_hex(bytes) != d->sha256) {
    return base::err(what + ": the embedded copy is damaged");
  }
  return bytes;
}

// Unpacks one dictionary into `folder` and reads the file back, so that cppjieba is only handed
// a file whose size and hash are the build's.
base::Result<std::string, std::string> unpack(std::string_view name,
                                              const std::filesystem::path& folder) {
  std::string what(name);
  std::filesystem::path path = folder / what;
  {
    auto bytes = inflate(name);
    if (!bytes) return base::err(bytes.error());
    auto fd = base::open_no_follow(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (!fd) return base::err("write " + what + ": " + fd.error());
    if (auto wrote = base::write_all(fd.value().get(), bytes.value()); !wrote) {
      return base::err("write " + what + ": " + wrote.error());
    }
    if (::close(fd.value().release()) != 0) {
      return base::err("write " + what + ": " + base::errno_text(errno));
    }
  }
  const EmbeddedDictionary* d = embedded(name);
  auto back = base::read_file(path);
  if (!back) return base::err("read back " + what + ": " + back.error());
  if (back.value().size() != d->size || sha256_hex(back.value()) != d->sha256) {
    return base::err(what + ": the unpacked file does not match the build's");
  }
  return path.string();
}

// The segmenter from the embedded dictionaries. cppjieba reads its hidden-Markov model from a
// file, so that one is unpacked into a private folder for the build; the other three are
// unpacked in memory, read into the segmenter's tables and freed.
base::Result<std::unique_ptr<Segmenter>, std::string> build_segmenter() {
  auto folder = base::PrivateTempFolder::create("segmenter");
  if (!folder) return base::err("create a private folder for the dictionaries: " + folder.error());
  auto hmm = unpack("hmm_model.utf8", folder.value().path());
  if (!hmm) return base::err(hmm.error());
  return Segmenter::build([](std::string_view name) { return inflate(name); }, hmm.value());
}

// The process's segmenter. Never destroyed: the start-up thread may still be building it when
// the process exits.
struct SegmenterCell {
  std::once_flag once;
  std::unique_ptr<Segmenter> segmenter;
  std::string failure;
  std::shared_mutex lock;
  std::atomic<bool> warm{false};
};

SegmenterCell& cell() {
  static SegmenterCell* c = new SegmenterCell;
  return *c;
}

// Builds the segmenter if needed and marks it warm; nullptr when it could not be built.
Segmenter* built_segmenter() {
  if (!init_segmenter()) return nullptr;
  cell().warm.store(true, std::memory_order_release);
  return cell().segmenter.get();
}

const std::unordered_set<std::string_view>& stop_words() {
  static const std::unordered_set<std::string_view> words = {
      "问题", "东西", "时候", "情况", "内容", "地方", "方面", "时间", "意思", "事情", "工作",
      "大家", "自己", "什么", "这个", "那个", "现在", "今天", "我们", "你们", "他们", "一下",
      "一些", "可以", "因为", "所以", "但是", "如果", "就是", "还有", "没有", "这样", "那样",
      "昨天", "明天", "上午", "下午", "晚上", "早上", "刚才", "然后", "其实", "这边", "那边",
      "以后", "之前", "之后", "最近", "有点", "这么", "那么"};
  return words;
}

const std::unordered_set<std::string_view>& kept_tags() {
  static const std::unordered_set<std::string_view> tags = {"n", "nr", "ns", "nz", "nt"};
  return tags;
}

constexpr std::string_view kGlossaryTag = "nz";
constexpr double kPositionWeight = 0.5;
constexpr double kIdfDivisor = 13.900677652;
constexpr double kDefaultTermWeight = 0.8600132887176167;
constexpr std::size_t kExtractedCandidates = 60;
constexpr std::size_t kScreenKeywords = 20;
constexpr std::size_t kSurroundingChars = 10'000;

std::string first_chars(const std::string& s, std::size_t n) {
  return s.substr(0, base::utf8::offset_of_char(s, n));
}

std::string last_chars(const std::string& s, std::size_t n) {
  const std::size_t count = base::utf8::char_count(s);
  if (count <= n) return s;
  return s.substr(base::utf8::offset_of_char(s, count - n));
}

std::size_t count_matches(std::string_view haystack, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

bool is_keyword_mark(char32_t c) {
  return c == '_' || c == '+' || c == '#' || c == '.' || c == '-';
}

// A keyword the terms may carry: 2 to 30 letters, numerals and "_+#.-" with at least one letter,
// at most 10 characters when it is Chinese.
bool acceptable_keyword(std::u32string_view chars) {
  if (chars.size() < 2 || chars.size() > 30) return false;
  bool letter = false;
  bool cjk = false;
  for (char32_t c : chars) {
    if (is_whitespace(c)) return false;
    bool alpha = is_alphabetic(c);
    letter = letter || alpha;
    cjk = cjk || is_cjk(c);
    if (!alpha && !is_numeric(c) && !is_keyword_mark(c)) return false;
  }
  return letter && (!cjk || chars.size() <= 10);
}

}  // namespace

std::string clean_text(std::string_view text) {
  std::u32string chars = cut_runs(drop_invisible(base::utf8::code_points(valid_copy(text))));

  std::vector<std::u32string_view> kept;
  std::u32string_view rest = chars;
  for (bool more = true; more;) {
    std::size_t end = rest.find(U'\n');
    more = end != std::u32string_view::npos;
    std::u32string_view line = trim_space(rest.substr(0, end));
    if (more) rest.remove_prefix(end + 1);
    if (is_time_or_date(line)) continue;
    if (line.empty()) {
      if (!kept.empty() && kept.back().empty()) continue;
    } else if (!kept.empty() && kept.back() == line) {
      continue;
    }
    kept.push_back(line);
  }

  std::u32string joined;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) joined.push_back(U'\n');
    joined.append(kept[i]);
  }
  return encode(trim_space(joined));
}

std::string environment_text(const context_capture::DictationContext& record) {
  if (record.visible_text) {
    std::string visible = clean_text(*record.visible_text);
    if (!visible.empty()) return visible;
  }
  const auto& around = record.text_insertion_point.surrounding_context;
  const auto& cursor = record.text_insertion_point.cursor_state;
  const std::string parts[] = {
      clean_text(around.text_before_input_area),
      last_chars(clean_text(cursor.text_before_cursor), kSurroundingChars),
      first_chars(clean_text(cursor.text_after_cursor), kSurroundingChars),
      clean_text(around.text_after_input_area),
  };
  std::string out;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out.push_back('\n');
    out += part;
  }
  return out;
}

std::vector<std::string> match_glossary_terms(const std::vector<std::string>& glossary,
                                              std::string_view text, bool non_blocking) {
  if (glossary.empty()) return {};
  std::vector<std::string> terms;
  terms.reserve(glossary.size());
  for (const std::string& g : glossary) terms.push_back(valid_copy(g));

  Segmenter* segmenter = nullptr;
  bool any_cjk =
      std::any_of(terms.begin(), terms.end(), [](const std::string& t) { return contains_cjk(t); });
  if (any_cjk && (!non_blocking || segmenter_warm())) segmenter = built_segmenter();
  if (segmenter) {
    std::vector<const std::string*> missing;
    {
      std::shared_lock read(cell().lock);
      for (const std::string& t : terms) {
        if (contains_cjk(t) && !segmenter->knows(t)) missing.push_back(&t);
      }
    }
    if (!missing.empty()) {
      std::unique_lock write(cell().lock);
      for (const std::string* t : missing) segmenter->add_word(*t, std::string(kGlossaryTag));
    }
  }

  struct Scored {
    std::string term;
    double score;
  };
  std::vector<Scored> scored;
  std::unordered_set<std::string> seen;
  const std::string lowered = to_lower(valid_copy(text));
  const double n = static_cast<double>(terms.size());
  for (std::size_t i = 0; i < terms.size(); ++i) {
    std::string t = trim_space(terms[i]);
    if (t.empty()) continue;
    std::string lower = to_lower(t);
    if (!seen.insert(lower).second) continue;
    double x = 1.0;
    if (segmenter) {
      x = kDefaultTermWeight;
      if (contains_cjk(t)) {
        std::shared_lock read(cell().lock);
        auto top = segmenter->extract(t, 1, nullptr);
        if (!top.empty() && top.front().word == t) x = top.front().weight / kIdfDivisor;
      }
    }
    double occurrences = static_cast<double>(count_matches(lowered, lower));
    double score = (1.0 - static_cast<double>(i) / n) * kPositionWeight + x * (occurrences + 1);
    scored.push_back(Scored{std::move(t), score});
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const Scored& a, const Scored& b) { return a.score > b.score; });
  std::vector<std::string> out;
  out.reserve(scored.size());
  for (Scored& s : scored) out.push_back(std::move(s.term));
  return out;
}

std::vector<std::string> extract_screen_keywords(std::string_view text,
                                                 const std::vector<std::string>& glossary,
                                                 std::size_t limit, bool non_blocking) {
  if (non_blocking && !segmenter_warm()) return {};
  Segmenter* segmenter = built_segmenter();
  if (!segmenter) return {};
  const std::string valid = valid_copy(text);
  if (trim_space(base::utf8::code_points(valid)).empty()) return {};

  std::unordered_set<std::string> glossary_set;
  for (const std::string& g : glossary) {
    std::string t = trim_space(valid_copy(g));
    if (!t.empty()) glossary_set.insert(to_lower(t));
  }

  std::vector<WeightedKeyword> keywords;
  {
    std::shared_lock read(cell().lock);
    keywords = segmenter->extract(valid, kExtractedCandidates, &kept_tags());
  }

  std::vector<KeywordCandidate> candidates;
  std::unordered_set<std::string> taken;
  for (const WeightedKeyword& k : keywords) {
    const std::u32string decoded = base::utf8::code_points(k.word);
    std::u32string_view chars = trim_if(std::u32string_view(decoded), is_keyword_mark);
    if (!acceptable_keyword(chars)) continue;
    std::string word = encode(chars);
    std::string lower = to_lower(word);
    if (stop_words().contains(lower) || glossary_set.contains(lower)) continue;
    if (!taken.insert(lower).second) continue;
    std::size_t last = valid.rfind(word);
    candidates.push_back(KeywordCandidate{word, last == std::string::npos ? 0 : last, k.weight});
  }
  std::sort(candidates.begin(), candidates.end(), compare_candidates);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < candidates.size() && i < limit; ++i) {
    out.push_back(std::move(candidates[i].text));
  }
  return out;
}

std::vector<WeightedKeyword> weighted_keywords(std::string_view text) {
  Segmenter* segmenter = built_segmenter();
  if (!segmenter) return {};
  const std::string valid = valid_copy(text);
  std::shared_lock read(cell().lock);
  return segmenter->extract(valid, std::numeric_limits<std::size_t>::max(), nullptr);
}

bool compare_candidates(const KeywordCandidate& a, const KeywordCandidate& b) {
  if (a.weight != b.weight) return a.weight > b.weight;
  if (a.last_offset != b.last_offset) return a.last_offset > b.last_offset;
  std::size_t ca = base::utf8::char_count(a.text);
  std::size_t cb = base::utf8::char_count(b.text);
  if (ca != cb) return ca > cb;
  return a.text < b.text;
}

HotwordSplit split_hotwords(const std::vector<std::string>& glossary, std::string_view text,
                            bool non_blocking) {
  std::vector<std::string> ranked = match_glossary_terms(glossary, text, non_blocking);
  const std::string lowered = to_lower(valid_copy(text));
  std::vector<std::string> on_screen;
  std::vector<std::string> elsewhere;
  for (std::string& term : ranked) {
    bool seen = !lowered.empty() && lowered.find(to_lower(term)) != std::string::npos;
    (seen ? on_screen : elsewhere).push_back(std::move(term));
  }
  std::vector<std::string> keywords =
      extract_screen_keywords(text, glossary, kScreenKeywords, non_blocking);

  HotwordSplit out;
  out.glossary_on_screen = on_screen.size();
  std::unordered_set<std::string> taken;
  auto add = [](std::vector<std::string>& to, std::unordered_set<std::string>& taken,
                const std::string& term) {
    if (taken.insert(to_lower(term)).second) to.push_back(term);
  };
  for (const auto& t : on_screen) add(out.terms, taken, t);
  for (const auto& t : keywords) add(out.terms, taken, t);
  std::unordered_set<std::string> ordered;
  for (const auto& t : on_screen) add(out.glossary_order, ordered, t);
  for (const auto& t : elsewhere) add(out.glossary_order, ordered, t);
  return out;
}

base::Result<void, std::string> init_segmenter() {
  SegmenterCell& c = cell();
  std::call_once(c.once, [&c] {
    try {
      auto built = build_segmenter();
      if (built) {
        c.segmenter = std::move(built).value();
      } else {
        c.failure = built.error();
      }
    } catch (const std::exception& e) {
      c.failure = std::string("build the segmenter: ") + e.what();
    }
    // The unpacked texts and the build's working lists are freed by now.
    base::return_free_memory();
  });
  if (!c.segmenter) return base::err(c.failure);
  return {};
}

base::Result<void, std::string> warm_up() {
  if (!built_segmenter()) return base::err(cell().failure);
  return {};
}

bool segmenter_warm() { return cell().warm.load(std::memory_order_acquire); }

}  // namespace tq::screen_terms
