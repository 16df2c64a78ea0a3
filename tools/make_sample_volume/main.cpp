// Writes a deterministic cell-like 3-channel uint16 OME-TIFF for trying the program out:
//   make_sample_volume [--help] OUT.ome.tif [X Y Z]      (default 256 256 64)
// Channel 0 "Nuclei": round nuclei; channel 1 "Membranes": thin cell outlines; channel 2
// "Spots": small bright spots inside the cells. Every channel has a dim background with noise.
// Pages are channel-major (all Z planes of channel 0, then channel 1, ...), DimensionOrder
// XYZCT, voxel size 0.1 x 0.1 x 0.3 (micrometres). The same arguments give the same bytes.
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Small deterministic generator (xorshift64*), independent of the C library.
struct Rng
{
  uint64_t state;
  // A zero seed is replaced because an all-zero state would stay zero through every shift and XOR,
  // giving nothing but zeros.
  explicit Rng(uint64_t seedValue)
    : state(seedValue ? seedValue : 0x9e3779b97f4a7c15ull)
  {
  }
  // Advances the state by three shift-XOR steps. The multiplication shapes only the returned value
  // and is not fed back into the state.
  uint64_t next()
  {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545f4914f6cdd1dull;
  }
  // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53, so the result
  // is at least 0 and always below 1.
  double uniform() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
};

// Positions are in voxels on each axis, but radii are in x/y voxels, so a cell with r = 21 reaches
// only 7 slices up and down at an aspect of 3.
struct Cell
{
  double x, y, z;        // centre in voxels
  double r;              // cell radius in voxels (x/y); z scaled by the voxel aspect
  double nx, ny, nz, nr; // nucleus
};

// Here r is the standard deviation of a Gaussian blob, not a hard edge, and brightness is the
// value added at its centre.
struct Spot
{
  double x, y, z, r, brightness;
};

// Accepts a decimal number from 1 to 4096 and leaves out unchanged on failure. Trailing text such
// as "12x" fails the end check, an empty string yields 0, and an overflowing number becomes the
// largest unsigned long, which is over the limit.
bool
parseSize(const char* s, uint32_t& out)
{
  char* end = nullptr;
  const unsigned long v = std::strtoul(s, &end, 10);
  if (!end || *end != '\0' || v == 0 || v > 4096) {
    return false;
  }
  out = uint32_t(v);
  return true;
}

void
printHelp(const char* program)
{
  std::printf("usage: %s [--help] OUT.ome.tif [X Y Z]\n"
              "\n"
              "Writes a deterministic cell-like volume for trying Brightfold out: a 3-channel\n"
              "uint16 OME-TIFF (channel 0 \"Nuclei\", 1 \"Membranes\", 2 \"Spots\") with voxels of\n"
              "0.1 x 0.1 x 0.3 micrometres. The same arguments always give the same bytes.\n"
              "\n"
              "arguments:\n"
              "  OUT.ome.tif   the file to write (replaced when it exists)\n"
              "  X Y Z         the size in voxels, each a whole number from 1 to 4096\n"
              "                (default 256 256 64: 24 MiB)\n"
              "  -h, --help    print this help and exit\n"
              "\n"
              "exit status: 0 on success, 1 for a bad argument or a file that cannot be written.\n",
              program);
}

} // namespace

int
main(int argc, char** argv)
{
  std::vector<const char*> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      printHelp(argv[0]);
      return 0;
    }
    // Everything after "--" is positional, which lets an output name begin with a dash.
    if (a == "--") {
      for (++i; i < argc; ++i) {
        positional.push_back(argv[i]);
      }
      break;
    }
    if (a.size() > 1 && a[0] == '-') {
      // Never taken as the output name: a mistyped option must not become a file.
      std::fprintf(stderr, "%s: unknown option %s (see --help)\n", argv[0], argv[i]);
      return 1;
    }
    positional.push_back(argv[i]);
  }
  if (positional.size() != 1 && positional.size() != 4) {
    std::fprintf(
      stderr, "usage: %s [--help] OUT.ome.tif [X Y Z]   (sizes 1-4096, default 256 256 64)\n", argv[0]);
    return 1;
  }
  const char* outPath = positional[0];
  uint32_t X = 256, Y = 256, Z = 64;
  if (positional.size() == 4 &&
      !(parseSize(positional[1], X) && parseSize(positional[2], Y) && parseSize(positional[3], Z))) {
    std::fprintf(stderr, "%s: sizes must be whole numbers from 1 to 4096\n", argv[0]);
    return 1;
  }
  const uint32_t C = 3;
  const double aspect = 0.3 / 0.1; // z voxels are three times as deep as they are wide

  // The fixed seed and the order of draws determine the output: cells first, then spots, then
  // noise pixel by pixel. Adding, removing or reordering a draw changes everything generated after
  // it.
  Rng rng(20261221);
  // Cells on a jittered grid so they rarely overlap.
  std::vector<Cell> cells;
  // For 256 x 256 the spacing is 51.2, with grid centres at 25.6, 76.8, 128, 179.2 and 230.4, so
  // 25 cells. The floor of 12 keeps cells from shrinking to nothing; if X or Y is 6 or less, no
  // centre fits and only background is written.
  const double spacing = std::max(12.0, std::min(X, Y) / 5.0);
  for (double gy = spacing / 2; gy < Y; gy += spacing) {
    for (double gx = spacing / 2; gx < X; gx += spacing) {
      Cell c;
      c.r = spacing * (0.35 + 0.1 * rng.uniform());
      c.x = gx + (rng.uniform() - 0.5) * spacing * 0.2;
      c.y = gy + (rng.uniform() - 0.5) * spacing * 0.2;
      // Centres stay within the middle fifth of the depth, for example slices 25.6 to 38.4 when Z
      // is 64.
      c.z = Z / 2.0 + (rng.uniform() - 0.5) * Z * 0.2;
      // The nucleus radius is 0.4 to 0.55 of the cell's and its centre shifts by at most 0.15 r
      // per axis, so it reaches at most about 0.76 r and stays inside the membrane.
      c.nr = c.r * (0.4 + 0.15 * rng.uniform());
      c.nx = c.x + (rng.uniform() - 0.5) * c.r * 0.3;
      c.ny = c.y + (rng.uniform() - 0.5) * c.r * 0.3;
      c.nz = c.z;
      cells.push_back(c);
    }
  }
  std::vector<Spot> spots;
  for (const Cell& c : cells) {
    // uniform() never reaches 1, so this gives 3 to 6 spots per cell.
    const int n = 3 + int(rng.uniform() * 4);
    for (int i = 0; i < n; ++i) {
      const double a = rng.uniform() * 6.283185307179586;
      const double d = c.r * (0.5 + 0.35 * rng.uniform());
      // Spot centres lie up to 0.85 r sideways and 0.5 r in scaled depth, about 0.99 r together,
      // so they stay within the cell. The braces also guarantee that the random draws run left to
      // right, which a parenthesised call would not.
      spots.push_back(Spot{ c.x + std::cos(a) * d,
                            c.y + std::sin(a) * d,
                            c.z + (rng.uniform() - 0.5) * c.r / aspect,
                            1.2 + rng.uniform(),
                            20000.0 + 25000.0 * rng.uniform() });
    }
  }

  std::string xml;
  {
    char head[1024];
    std::snprintf(head,
                  sizeof head,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                  "<OME xmlns=\"http://www.openmicroscopy.org/Schemas/OME/2016-06\">"
                  "<Image ID=\"Image:0\" Name=\"sample\">"
                  "<Pixels ID=\"Pixels:0\" DimensionOrder=\"XYZCT\" Type=\"uint16\" "
                  "SizeX=\"%u\" SizeY=\"%u\" SizeZ=\"%u\" SizeC=\"%u\" SizeT=\"1\" "
                  "PhysicalSizeX=\"0.1\" PhysicalSizeXUnit=\"µm\" PhysicalSizeY=\"0.1\" "
                  "PhysicalSizeYUnit=\"µm\" PhysicalSizeZ=\"0.3\" PhysicalSizeZUnit=\"µm\">",
                  X,
                  Y,
                  Z,
                  C);
    xml = head;
    const char* names[3] = { "Nuclei", "Membranes", "Spots" };
    for (uint32_t c = 0; c < C; ++c) {
      xml += "<Channel ID=\"Channel:0:" + std::to_string(c) + "\" Name=\"" + names[c] +
             "\" SamplesPerPixel=\"1\"/>";
    }
    xml += "<TiffData/></Pixels></Image></OME>";
  }

  TIFF* tif = TIFFOpen(outPath, "w");
  if (!tif) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], outPath);
    return 1;
  }
  std::vector<uint16_t> row(X);
  // One plane of signal, reused for each page and kept in double so that overlaps can exceed 16
  // bits before the final clamp.
  std::vector<double> field(size_t(X) * Y);
  for (uint32_t c = 0; c < C; ++c) {
    for (uint32_t z = 0; z < Z; ++z) {
      std::fill(field.begin(), field.end(), 0.0);
      for (const Cell& cell : cells) {
        // Scales the slice distance into x/y voxel units so that shapes are round in physical
        // space. Channel 2 also passes through this loop, but its v stays 0 and the field is left
        // empty for the spots.
        const double dz = (z - (c == 0 ? cell.nz : cell.z)) * aspect;
        const double r = c == 0 ? cell.nr : cell.r;
        if (std::fabs(dz) > r + 3) {
          continue;
        }
        const double cx = c == 0 ? cell.nx : cell.x;
        const double cy = c == 0 ? cell.ny : cell.y;
        // Limits the work to the shape's box plus a 3-voxel margin, clipped to the image. At that
        // margin the membrane has fallen to 26000 * exp(-4.5), about 289.
        const int x0 = std::max(0, int(cx - r - 3)), x1 = std::min(int(X) - 1, int(cx + r + 3));
        const int y0 = std::max(0, int(cy - r - 3)), y1 = std::min(int(Y) - 1, int(cy + r + 3));
        for (int y = y0; y <= y1; ++y) {
          for (int x = x0; x <= x1; ++x) {
            const double d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy) + dz * dz);
            double v = 0;
            if (c == 0) {
              // Nucleus: bright, soft-edged ball with some texture.
              v = 30000.0 / (1.0 + std::exp((d - r) * 1.5)) *
                  (0.85 + 0.15 * std::sin(x * 0.7) * std::cos(y * 0.6));
            } else if (c == 1) {
              // Membrane: a thin shell at the cell radius.
              v = 26000.0 * std::exp(-(d - r) * (d - r) / 2.0);
            }
            // Taking the maximum instead of the sum keeps overlapping cells from producing
            // extra-bright seams.
            field[size_t(y) * X + x] = std::max(field[size_t(y) * X + x], v);
          }
        }
      }
      if (c == 2) {
        for (const Spot& s : spots) {
          const double dz = (z - s.z) * aspect;
          // Four standard deviations out, a spot is down to exp(-8) of its peak, about 15 for the
          // brightest, so the rest is skipped.
          if (std::fabs(dz) > 4 * s.r) {
            continue;
          }
          const int x0 = std::max(0, int(s.x - 4 * s.r)), x1 = std::min(int(X) - 1, int(s.x + 4 * s.r));
          const int y0 = std::max(0, int(s.y - 4 * s.r)), y1 = std::min(int(Y) - 1, int(s.y + 4 * s.r));
          for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
              const double d2 = (x - s.x) * (x - s.x) + (y - s.y) * (y - s.y) + dz * dz;
              // Spots add up where they overlap, unlike the cells above.
              field[size_t(y) * X + x] += s.brightness * std::exp(-d2 / (2 * s.r * s.r));
            }
          }
        }
      }
      // The tags are set again for every page because TIFFWriteDirectory starts a new, empty
      // directory.
      TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, X);
      TIFFSetField(tif, TIFFTAG_IMAGELENGTH, Y);
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
      TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
      TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
      TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
      // Aims at strips of about 64 KiB: 128 rows when X is 256, 8 rows when X is 4096.
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::max<uint32_t>(1, (64u * 1024u) / (2 * X)));
      // OME-TIFF readers look for the XML in the first page's description, so the other pages go
      // without it.
      if (c == 0 && z == 0) {
        TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, xml.c_str());
      }
      for (uint32_t y = 0; y < Y; ++y) {
        for (uint32_t x = 0; x < X; ++x) {
          // Three uniform draws less their mean give roughly bell-shaped noise around 0, within
          // 600 either way.
          const double noise = (rng.uniform() + rng.uniform() + rng.uniform() - 1.5) * 400.0;
          const double v = 900.0 + 150.0 * c + field[size_t(y) * X + x] + noise;
          // Overlapping spots can push v past 65535, and converting an out-of-range double to
          // uint16_t is undefined, hence the clamp first.
          row[x] = uint16_t(std::clamp(v, 0.0, 65535.0));
        }
        if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) {
          std::fprintf(stderr, "%s: write failed for %s\n", argv[0], outPath);
          TIFFClose(tif);
          return 1;
        }
      }
      // Completes the page, so the loop order sets the page number c * Z + z; with Z = 64, channel
      // 1 starts at page 64.
      if (!TIFFWriteDirectory(tif)) {
        std::fprintf(stderr, "%s: write failed for %s\n", argv[0], outPath);
        TIFFClose(tif);
        return 1;
      }
    }
  }
  TIFFClose(tif);
  return 0;
}
