// Load benchmark: pdfcore_load on generated documents of 10,000 and 100,000
// pages (one small page object each, a balanced /Pages tree of fan-out 10,
// classic cross-reference table), side by side with `qpdf --show-npages` on
// the same files, and the time per object of both sizes. Then hostile input:
// 20 MB files of one repeated header-like pattern.
//
// Usage: bench_load [dir]   (files are written to dir, default /tmp)
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pdf/pdfcore.h"
#include "timing.h"

namespace {

constexpr int k_runs = 5;        // our loads per file (median)
constexpr int k_rival_runs = 3;  // qpdf runs per file (median)
constexpr int k_fanout = 10;

struct Gen {
  std::string s;
  std::vector<long> off;  // by object number
  long next = 3;          // 1 catalog, 2 root node
  void obj(long num, const std::string &body) {
    if ((long)off.size() <= num) off.resize(num + 1, -1);
    off[num] = (long)s.size();
    s += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
  }
};

// Builds the subtree over pages [lo, hi) under node `num`; returns nothing,
// writes every object.
void subtree(Gen &g, long num, long parent, const std::vector<long> &pages, size_t lo, size_t hi) {
  std::string kids;
  size_t n = hi - lo;
  if (n <= (size_t)k_fanout) {
    for (size_t i = lo; i < hi; i++) {
      kids += std::to_string(pages[i]) + " 0 R ";
      g.obj(pages[i], "<< /Type /Page /Parent " + std::to_string(num) +
                          " 0 R /MediaBox [0 0 612 792] /Resources << >> >>");
    }
  } else {
    size_t step = (n + k_fanout - 1) / k_fanout;
    std::vector<std::pair<long, std::pair<size_t, size_t>>> children;
    for (size_t a = lo; a < hi; a += step) {
      long c = g.next++;
      children.push_back({c, {a, std::min(hi, a + step)}});
      kids += std::to_string(c) + " 0 R ";
    }
    for (auto &c : children) subtree(g, c.first, num, pages, c.second.first, c.second.second);
  }
  g.obj(num, "<< /Type /Pages " +
                 (parent > 0 ? "/Parent " + std::to_string(parent) + " 0 R " : std::string()) +
                 "/Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
}

std::string make_doc(long npages) {
  Gen g;
  g.s = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  // Page numbers first so that tree nodes take the numbers after them.
  std::vector<long> pages(npages);
  for (long i = 0; i < npages; i++) pages[i] = 3 + i;
  g.next = 3 + npages;
  g.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  subtree(g, 2, 0, pages, 0, pages.size());
  long size = (long)g.off.size();
  long xref = (long)g.s.size();
  g.s += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \n";
  char line[32];
  for (long i = 1; i < size; i++) {
    snprintf(line, sizeof line, "%010ld 00000 n \n", g.off[i] < 0 ? 0 : g.off[i]);
    g.s += line;
  }
  g.s += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return g.s;
}

bool save(const std::string &path, const std::string &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

// Median seconds of our load; *objs and *pages from the last run.
double time_ours(const std::string &path, int runs, int *ok, long *objs, long *pages) {
  std::vector<double> t;
  for (int r = 0; r < runs; r++) {
    pdfcore_doc d;
    double a = now_s();
    *ok = pdfcore_load(path.c_str(), &d);
    t.push_back(now_s() - a);
    *objs = d.objs.count;
    *pages = d.pages.count;
    pdfcore_doc_free(&d);
  }
  return median(t);
}

double time_qpdf(const std::string &path, std::string *out) {
  std::vector<double> t;
  std::string cmd = "qpdf --show-npages '" + path + "' 2>/dev/null";
  for (int r = 0; r < k_rival_runs; r++) {
    double a = now_s();
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    char b[64] = {0};
    size_t n = fread(b, 1, sizeof b - 1, p);
    int st = pclose(p);
    t.push_back(now_s() - a);
    *out = std::string(b, n);
    while (!out->empty() && (out->back() == '\n')) out->pop_back();
    if (st != 0 && out->empty()) *out = "failed";
  }
  return median(t);
}

}  // namespace

int main(int argc, char **argv) {
  std::string dir = argc > 1 ? argv[1] : "/tmp";
  bool have_qpdf = system("qpdf --version >/dev/null 2>&1") == 0;
  printf("load of generated documents (median of %d; qpdf median of %d)\n", k_runs, k_rival_runs);
  printf("%9s %9s %9s %10s %11s %10s %11s %7s\n", "pages", "objects", "MB", "ours s", "ours us/obj",
         "qpdf s", "qpdf us/obj", "qpdf/us");
  double per_obj[2] = {0, 0};
  const long sizes[2] = {10000, 100000};
  for (int i = 0; i < 2; i++) {
    std::string path = dir + "/bench_load_" + std::to_string(sizes[i]) + ".pdf";
    std::string doc = make_doc(sizes[i]);
    if (!save(path, doc)) {
      fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    int ok;
    long objs, pages;
    double ours = time_ours(path, k_runs, &ok, &objs, &pages);
    if (!ok || pages != sizes[i]) {
      fprintf(stderr, "load failed: %s (%ld pages)\n", pdfcore_last_error(), pages);
      return 1;
    }
    per_obj[i] = ours / objs;
    std::string np = "n/a";
    double q = have_qpdf ? time_qpdf(path, &np) : -1;
    printf("%9ld %9ld %9.1f %10.4f %11.3f %10.4f %11.3f %7.1f   (qpdf says %s)\n", pages, objs,
           doc.size() / 1e6, ours, per_obj[i] * 1e6, q, q > 0 ? q / objs * 1e6 : -1,
           q > 0 ? q / ours : -1, np.c_str());
  }
  printf("per-object cost, 100,000 vs 10,000 pages: %.2fx (limit 1.5x)\n\n",
         per_obj[1] / per_obj[0]);

  // Hostile input: 20 MB of one pattern, repeated.
  struct {
    const char *name;
    std::string unit;
    std::string tail;
  } hostile[] = {
      {"'1 0 obj <<' (no >>)", "1 0 obj <<", ""},
      {"'1 0 obj <<' + endobj at the end", "1 0 obj <<", "\n>>\nendobj\n"},
      {"'1 0 obj << /Standard' + endobj at the end", "1 0 obj << /Standard\n", "\n>>\nendobj\n"},
      {"'1 0 obj <' (lone <)", "1 0 obj <", ""},
      {"'1 0 obj <<(' (open strings)", "1 0 obj <<(", ""},
      {"'1 0 obj << >> stream\\n' (no endstream)", "1 0 obj << >> stream\n", ""},
      {"'1 0 obj <</Length 5>>stream\\n' + spaces", "1 0 obj <</Length 5>>stream\n",
       std::string(1 << 20, ' ') + "endstream endobj"},
      {"'trailer <<' + startxref at the end", "trailer <</Root 1 0 R", "\nstartxref\n0\n"},
  };
  printf("hostile input (20 MB each, one load)\n");
  bool pages_case = false;
  for (int hi = 0; hi <= (int)(sizeof hostile / sizeof hostile[0]); hi++) {
    std::string s;
    s.reserve(20 << 20);
    if (hi == (int)(sizeof hostile / sizeof hostile[0]) && (pages_case = !pages_case)) {
      // Many pages whose texts all run to the one "endobj" at the end.
      std::string kids;
      for (long k = 3; k < 400003; k++) kids += std::to_string(k) + " 0 R ";
      s = "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n2 0 obj << /Type /Pages /Kids [" +
          kids + "] >> endobj\n";
      for (long k = 3; s.size() < (size_t)(20 << 20) - 64; k++)
        s += std::to_string(k) + " 0 obj << /Type /Page\n";
      s += "\nendobj\n";
      hi--;
    } else if (hi == (int)(sizeof hostile / sizeof hostile[0])) {
      // Distinct numbers: a chain of /Pages nodes whose texts all run to
      // the one "endobj" at the end.
      s = "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n";
      for (long k = 2; s.size() < (size_t)(20 << 20) - 64; k++)
        s += std::to_string(k) + " 0 obj << /Type /Pages /Kids [" + std::to_string(k + 1) +
             " 0 R]\n";
      s += "\nendobj\n";
    } else {
      while (s.size() + hostile[hi].unit.size() <= (size_t)(20 << 20) - hostile[hi].tail.size())
        s += hostile[hi].unit;
      s += hostile[hi].tail;
    }
    const char *name = pages_case ? "'k 0 obj << /Type /Page' under one /Kids"
                       : hi < (int)(sizeof hostile / sizeof hostile[0])
                           ? hostile[hi].name
                           : "'k 0 obj << /Type /Pages /Kids [k+1 0 R]'";
    std::string path = dir + "/bench_load_hostile.pdf";
    if (!save(path, s)) return 1;
    int ok;
    long objs, pages;
    double t = time_ours(path, 1, &ok, &objs, &pages);
    printf("  %-44s %8.3f s  %s\n", name, t, ok ? "loaded" : pdfcore_last_error());
  }
  return 0;
}
