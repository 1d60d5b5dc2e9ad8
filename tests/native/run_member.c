// Runs a member's own code on this machine, with no Wine and no emulator in between: maps the
// executable's sections at its image base (it carries no relocations, so that is the one place
// its code can run), and then either
//   reveal KEY REVEAL_VA RECORD_VA TEXT_HEX
//     calls reveal_string at its address, with the Windows x64 calling convention, on records of
//     every length from 0 to 256 at several alignments between guard bytes, and on g_message as
//     the file holds it;
//   program TEXT_HEX
//     points the import address table at stubs of GetStdHandle, WriteFile and ExitProcess and
//     runs the whole program from its entry point against each behaviour of standard output.
// Each case runs in a child process of its own, so that a crash is that case's failure, with
// the faulting address. It reports as the checks do: a line a case, ok or FAIL, its problems
// beneath it, and a closing count.
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#define MS_ABI __attribute__((ms_abi))

enum { PAGE = 0x1000, LONGEST = 256, GUARD = 64, FILL = 0x7E };

// The file's problem lines go to this descriptor, the parent's end of a pipe, in a case's child.
static int report_fd = -1;
static int problems;

static void problem(const char *format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  int length = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (length > (int)sizeof line - 2) length = sizeof line - 2;
  line[length++] = '\n';
  if (write(report_fd, line, length) != length) _exit(3);
  ++problems;
}

static _Noreturn void die(const char *format, ...) {
  va_list args;
  va_start(args, format);
  fputs("run_member: ", stderr);
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
  va_end(args);
  exit(2);
}

static uint16_t u16(const uint8_t *p) { return p[0] | p[1] << 8; }
static uint32_t u32(const uint8_t *p) { return u16(p) | (uint32_t)u16(p + 2) << 16; }
static uint64_t u64(const uint8_t *p) { return u32(p) | (uint64_t)u32(p + 4) << 32; }

// The image as its section table lays it out.
struct image {
  uint64_t base, entry;
  uint32_t size, imports;
};

static uint8_t *read_file(const char *path, size_t *size) {
  FILE *file = fopen(path, "rb");
  if (!file) die("cannot open %s: %s", path, strerror(errno));
  uint8_t *data = NULL;
  size_t capacity = 0, used = 0, got;
  do {
    if (used == capacity && !(data = realloc(data, capacity = capacity * 2 + 65536)))
      die("out of memory");
    got = fread(data + used, 1, capacity - used, file);
    used += got;
  } while (got);
  fclose(file);
  *size = used;
  return data;
}

static int protection(uint32_t characteristics) {
  return (characteristics & 0x20000000 ? PROT_EXEC : 0) |
         (characteristics & 0x40000000 ? PROT_READ : 0) |
         (characteristics & 0x80000000 ? PROT_WRITE : 0);
}

// Maps the file at its base. The protections are set by apply_protections, once the import
// address table has been filled.
static struct image load(const char *path, const uint8_t **file_data, size_t *file_size) {
  size_t size;
  const uint8_t *file = read_file(path, &size);
  if (size < 0x40 || u16(file) != 0x5A4D) die("%s is not an MZ executable", path);
  uint32_t pe = u32(file + 0x3C);
  if (pe > size - 24 || u32(file + pe) != 0x4550) die("%s has no PE header", path);
  const uint8_t *coff = file + pe + 4, *optional = coff + 20;
  if (u16(optional) != 0x20B) die("%s is not PE32+", path);
  struct image image = {.base = u64(optional + 24),
                        .entry = u32(optional + 16),
                        .size = u32(optional + 56),
                        .imports = u32(optional + 112 + 8)};
  void *at = mmap((void *)image.base, image.size, PROT_READ | PROT_WRITE,
                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (at != (void *)image.base)
    die("cannot map %s at %#llx: %s", path, (unsigned long long)image.base, strerror(errno));
  memcpy(at, file, u32(optional + 60));  // the headers
  const uint8_t *section = optional + u16(coff + 16);
  for (unsigned i = 0; i < u16(coff + 2); ++i, section += 40) {
    uint32_t va = u32(section + 12), raw = u32(section + 16), offset = u32(section + 20);
    if (raw && offset + (uint64_t)raw <= size && va + (uint64_t)raw <= image.size)
      memcpy((uint8_t *)at + va, file + offset, raw);
  }
  *file_data = file;
  *file_size = size;
  return image;
}

static void apply_protections(const struct image *image, const uint8_t *file) {
  const uint8_t *coff = file + u32(file + 0x3C) + 4, *optional = coff + 20;
  const uint8_t *section = optional + u16(coff + 16);
  if (mprotect((void *)image->base, PAGE, PROT_READ)) die("mprotect: %s", strerror(errno));
  for (unsigned i = 0; i < u16(coff + 2); ++i, section += 40) {
    uint32_t va = u32(section + 12), span = u32(section + 8);
    if (span && mprotect((void *)(image->base + va), (span + PAGE - 1) & ~(PAGE - 1),
                         protection(u32(section + 36))))
      die("mprotect: %s", strerror(errno));
  }
}

// How standard output behaves in a program case.
struct output {
  uint64_t handle;      // what GetStdHandle gives
  uint32_t per_write;   // the most bytes one WriteFile takes, 0 for all
  uint32_t fail_after;  // WriteFile fails once this many bytes are taken
  uint8_t received[4096];
  uint32_t taken, writes;
  int exit_calls;
};

static struct output stdout_case;
static const uint64_t kHandle = 0x14, kInvalid = UINT64_MAX;
static uint8_t expected[2 * LONGEST + 2];
static size_t expected_length;

static MS_ABI uint64_t stub_get_std_handle(uint32_t which) {
  if (which != 0xFFFFFFF5) problem("GetStdHandle asked for %#x, not STD_OUTPUT_HANDLE", which);
  return stdout_case.handle;
}

static MS_ABI int stub_write_file(uint64_t handle, const uint8_t *bytes, uint32_t count,
                                  uint32_t *written, void *overlapped) {
  ++stdout_case.writes;
  if (handle != stdout_case.handle || handle == 0 || handle == kInvalid)
    problem("WriteFile given the handle %#llx", (unsigned long long)handle);
  if (overlapped) problem("WriteFile given an OVERLAPPED");
  uint32_t room = stdout_case.fail_after - stdout_case.taken;
  if (room == 0) {
    if (written) *written = 0;
    return 0;
  }
  uint32_t take = count;
  if (stdout_case.per_write && take > stdout_case.per_write) take = stdout_case.per_write;
  if (take > room) take = room;
  if (stdout_case.taken + take > sizeof stdout_case.received)
    take = sizeof stdout_case.received - stdout_case.taken;
  memcpy(stdout_case.received + stdout_case.taken, bytes, take);
  stdout_case.taken += take;
  if (written) *written = take;
  return 1;
}

static MS_ABI _Noreturn void stub_exit_process(uint32_t code) {
  if (code != 0) problem("ExitProcess called with %u, expected 0", code);
  uint32_t kept =
      stdout_case.fail_after < expected_length ? stdout_case.fail_after : (uint32_t)expected_length;
  if (stdout_case.handle == 0 || stdout_case.handle == kInvalid) {
    kept = 0;
    if (stdout_case.writes)
      problem("WriteFile called %u times without a handle", stdout_case.writes);
  }
  if (stdout_case.taken != kept || memcmp(stdout_case.received, expected, kept)) {
    uint32_t at = 0;
    while (at < stdout_case.taken && at < kept && stdout_case.received[at] == expected[at]) ++at;
    char shown[2 * sizeof stdout_case.received + 1] = "";
    for (uint32_t i = 0; i < stdout_case.taken; ++i)
      sprintf(shown + 2 * i, "%02x", stdout_case.received[i]);
    problem(
        "wrote %u bytes (%s), expected the first %u of the program's output; they differ "
        "from byte %u",
        stdout_case.taken, shown, kept, at);
  }
  _exit(problems ? 1 : 0);
}

// Points each import the file names at its stub; an import without one is a failure.
static void fill_imports(const struct image *image) {
  for (const uint8_t *descriptor = (const uint8_t *)(image->base + image->imports);
       u32(descriptor + 12); descriptor += 20) {
    uint32_t names = u32(descriptor) ? u32(descriptor) : u32(descriptor + 16);
    uint64_t *slot = (uint64_t *)(image->base + u32(descriptor + 16));
    for (const uint8_t *thunk = (const uint8_t *)(image->base + names); u64(thunk);
         thunk += 8, ++slot) {
      const char *name = (const char *)(image->base + (u64(thunk) & 0x7FFFFFFF) + 2);
      if (!strcmp(name, "GetStdHandle"))
        *slot = (uint64_t)stub_get_std_handle;
      else if (!strcmp(name, "WriteFile"))
        *slot = (uint64_t)stub_write_file;
      else if (!strcmp(name, "ExitProcess"))
        *slot = (uint64_t)stub_exit_process;
      else
        die("the file imports %s, which has no stub here", name);
    }
  }
}

// What a case's child was doing when a signal stopped it, for the report.
static volatile int current_length = -1;

static const char *const kFaults[] = {[SIGILL] = "illegal instruction",
                                      [SIGTRAP] = "trap",
                                      [SIGBUS] = "bus error",
                                      [SIGFPE] = "arithmetic fault",
                                      [SIGSEGV] = "segmentation fault"};

// Says where the case stopped, and ends its child. The child ends here whatever it was doing, so
// what is not async-signal-safe cannot be caught half-way by anything that goes on.
static void on_fault(int signal, siginfo_t *info, void *context) {
  const ucontext_t *machine = context;
  char line[160], length_part[32] = "";
  if (current_length >= 0) snprintf(length_part, sizeof length_part, ", length %d", current_length);
  int length =
      snprintf(line, sizeof line, "%s at rip %#llx, address %p%s\n", kFaults[signal],
               (unsigned long long)machine->uc_mcontext.gregs[REG_RIP], info->si_addr, length_part);
  if (write(report_fd, line, length) < 0) _exit(4);
  _exit(128 + signal);
}

static int cases, failed;

// Runs body in a child of its own and reports it under name.
static void run_case(const char *name, void (*body)(const void *), const void *argument) {
  int pipe_ends[2];
  if (pipe(pipe_ends)) die("pipe: %s", strerror(errno));
  fflush(stdout);
  pid_t child = fork();
  if (child < 0) die("fork: %s", strerror(errno));
  if (child == 0) {
    close(pipe_ends[0]);
    report_fd = pipe_ends[1];
    // The handler runs on a stack of its own, whatever the code under test did with its own.
    static uint8_t fault_stack[1 << 16] __attribute__((aligned(64)));
    stack_t alternate = {.ss_sp = fault_stack, .ss_size = sizeof fault_stack};
    if (sigaltstack(&alternate, NULL)) die("sigaltstack: %s", strerror(errno));
    struct sigaction action = {.sa_sigaction = on_fault, .sa_flags = SA_SIGINFO | SA_ONSTACK};
    for (size_t signal = 0; signal < sizeof kFaults / sizeof *kFaults; ++signal)
      if (kFaults[signal]) sigaction((int)signal, &action, NULL);
    body(argument);
    _exit(problems ? 1 : 0);
  }
  close(pipe_ends[1]);
  char said[8192];
  size_t used = 0;
  ssize_t got;
  while (used < sizeof said - 1 &&
         (got = read(pipe_ends[0], said + used, sizeof said - 1 - used)) > 0)
    used += got;
  said[used] = 0;
  close(pipe_ends[0]);
  int status;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) die("waitpid: %s", strerror(errno));
  int ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && used == 0;
  ++cases;
  failed += !ok;
  printf("%s %s\n", ok ? "ok  " : "FAIL", name);
  for (char *line = strtok(said, "\n"); line; line = strtok(NULL, "\n")) printf("     %s\n", line);
  if (!ok && used == 0) printf("     ended with status %#x and said nothing\n", status);
}

typedef MS_ABI void (*reveal_fn)(char *out, const void *record);
typedef MS_ABI void (*entry_fn)(void);

static uint64_t reveal_va, record_va;
static uint8_t key;
static uint8_t text[LONGEST];
static size_t text_length;
static entry_fn entry;

// The byte at position i of a plain text: the key byte and zero recur among the others.
static uint8_t plain_byte(int i) {
  if (i % 5 == 1) return key;
  if (i % 7 == 3) return 0;
  return (uint8_t)(i * 37 + 11);
}

// Room for an output between its guard bytes, and for a record, each at a 64-byte boundary.
static uint8_t outputs[2 * GUARD + 16 + LONGEST] __attribute__((aligned(64)));
static uint8_t records[16 + 2 + LONGEST] __attribute__((aligned(64)));

// Reveals plain from a record at record, into out between guard bytes.
static void reveal_one(uint8_t *out, uint8_t *record, const uint8_t *plain, int length,
                       int write_record) {
  if (write_record) {
    record[0] = (uint8_t)length;
    record[1] = (uint8_t)(length >> 8);
    for (int i = 0; i < length; ++i) record[2 + i] = plain[i] ^ key;
  }
  uint8_t stored[2 + LONGEST];
  memcpy(stored, record, 2 + length);
  memset(out - GUARD, FILL, length + 2 * GUARD);
  current_length = length;
  ((reveal_fn)reveal_va)((char *)out, record);
  current_length = -1;
  if (memcmp(out, plain, length)) {
    int at = 0;
    while (out[at] == plain[at]) ++at;
    problem(
        "length %d: revealed other bytes than the plain ones, from byte %d: %#04x, expected "
        "%#04x",
        length, at, out[at], plain[at]);
  }
  for (int i = -GUARD; i < 0; ++i)
    if (out[i] != FILL || out[length + GUARD + i] != FILL) {
      problem("length %d: a guard byte beside the output changed", length);
      break;
    }
  if (memcmp(stored, record, 2 + length)) problem("length %d: the record changed", length);
}

struct alignment {
  int out, record;
};

static void every_length(const void *argument) {
  const struct alignment *at = argument;
  uint8_t *out = outputs + GUARD + at->out, *record = records + at->record;
  uint8_t plain[LONGEST];
  for (int i = 0; i < LONGEST; ++i) plain[i] = plain_byte(i);
  for (int length = 0; length <= LONGEST && !problems; ++length)
    reveal_one(out, record, plain, length, 1);
}

static void the_file_s_own_record(const void *argument) {
  (void)argument;
  uint8_t plain[LONGEST + 1];
  memcpy(plain, text, text_length);
  plain[text_length] = 0;
  if (u16((const uint8_t *)record_va) != text_length + 1)
    problem("g_message counts %u bytes, not the text and its zero",
            u16((const uint8_t *)record_va));
  else
    reveal_one(outputs + GUARD + 1, (uint8_t *)record_va, plain, (int)text_length + 1, 0);
}

static void whole_program(const void *argument) {
  stdout_case = *(const struct output *)argument;
  entry();
  problem("the entry point returned");
}

static size_t from_hex(const char *hex, uint8_t *bytes, size_t room) {
  size_t length = strlen(hex) / 2;
  if (strlen(hex) % 2 || length > room)
    die("not a text of at most %zu bytes in hexadecimal: %s", room, hex);
  for (size_t i = 0; i < length; ++i)
    if (sscanf(hex + 2 * i, "%2hhx", &bytes[i]) != 1) die("not hexadecimal: %s", hex);
  return length;
}

int main(int argc, char **argv) {
  int reveal = argc == 7 && !strcmp(argv[2], "reveal");
  if (!reveal && !(argc == 4 && !strcmp(argv[2], "program")))
    die("usage: run_member EXE reveal KEY REVEAL_VA RECORD_VA TEXT_HEX | EXE program TEXT_HEX");
  const uint8_t *file;
  size_t file_size;
  struct image image = load(argv[1], &file, &file_size);
  text_length = from_hex(argv[argc - 1], text, sizeof text - 1);
  if (reveal) {
    key = (uint8_t)strtoul(argv[3], NULL, 0);
    reveal_va = strtoull(argv[4], NULL, 0);
    record_va = strtoull(argv[5], NULL, 0);
    apply_protections(&image, file);
    static const struct alignment alignments[] = {{0, 0}, {1, 2},  {2, 4}, {3, 6},
                                                  {5, 8}, {7, 10}, {8, 1}, {15, 3}};
    for (size_t i = 0; i < sizeof alignments / sizeof *alignments; ++i) {
      char name[128];
      snprintf(name, sizeof name,
               "reveal_string: every length from 0 to %d, output at +%d, "
               "record at +%d",
               LONGEST, alignments[i].out, alignments[i].record);
      run_case(name, every_length, &alignments[i]);
    }
    run_case("reveal_string: g_message, where the file holds it", the_file_s_own_record, NULL);
  } else {
    fill_imports(&image);
    apply_protections(&image, file);
    entry = (entry_fn)(image.base + image.entry);
    for (size_t i = 0; i < text_length; ++i) {
      if (text[i] == '\n') expected[expected_length++] = '\r';
      expected[expected_length++] = text[i];
    }
    expected[expected_length++] = '\r';
    expected[expected_length++] = '\n';
    uint32_t all = UINT32_MAX, half = (uint32_t)expected_length / 2;
    const struct {
      const char *name;
      struct output output;
    } outputs[] = {
        {"WriteFile takes all it is given", {.handle = kHandle, .fail_after = all}},
        {"WriteFile takes one byte a call", {.handle = kHandle, .per_write = 1, .fail_after = all}},
        {"WriteFile fails at once", {.handle = kHandle, .fail_after = 0}},
        {"WriteFile takes some bytes, then fails",
         {.handle = kHandle, .per_write = 3, .fail_after = half}},
        {"GetStdHandle gives NULL", {.handle = 0, .fail_after = all}},
        {"GetStdHandle gives INVALID_HANDLE_VALUE", {.handle = kInvalid, .fail_after = all}},
    };
    for (size_t i = 0; i < sizeof outputs / sizeof *outputs; ++i) {
      char name[128];
      snprintf(name, sizeof name, "program: %s", outputs[i].name);
      run_case(name, whole_program, &outputs[i].output);
    }
  }
  if (failed)
    printf("%d of %d failed\n", failed, cases);
  else
    printf("all %d passed\n", cases);
  return failed ? 1 : 0;
}
