"""Runs the shipped bytes of a built executable under a CPU emulator (unicorn): a witness beside
Wine that never flakes and can drive every path. The whole program runs from its entry point
against a standard output that behaves as a case says (Output), and a function of it, such as
reveal_string, can be called at its own address (Machine.call). The checks of a member
(tests/checks/emulator_runs.py) and the bench both run code here.

The file is mapped as its section table lays it out, at its preferred base, with no relocation
applied; each KERNEL32 function it imports is a stub that keeps the Windows x64 calling
convention. An access outside the image, the stack and the buffers a case gives, a write into
g_message, more instructions than the cap, and an entry function that returns are failures that
say what happened and where.

The emulator runs no AVX: it stops on some VEX-encoded instructions and, worse, runs others
wrongly (vxorps with an operand in memory gives other bytes than the CPU's). So a run stops at the
first one it meets. At a level whose code may use AVX (x86-64-v3) the stop is Beyond, where what ran
before it can still be checked; at any other level it is a failure."""

import random
import sys
import types
from dataclasses import dataclass, field

import pefile

# Debian 12's unicorn imports pkg_resources and uses nothing of it, and that import alone takes
# a tenth of a second, a quarter of a member's check: an empty module stands in for it.
sys.modules.setdefault("pkg_resources", types.ModuleType("pkg_resources"))
import unicorn  # noqa: E402
from unicorn import UC_PROT_EXEC, UC_PROT_READ, UC_PROT_WRITE
from unicorn.x86_const import (UC_X86_REG_R8, UC_X86_REG_R9, UC_X86_REG_R10, UC_X86_REG_R11,
                               UC_X86_REG_RAX, UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_RIP,
                               UC_X86_REG_RSP, UC_X86_REG_XMM0, UC_X86_REG_XMM1,
                               UC_X86_REG_XMM2, UC_X86_REG_XMM3, UC_X86_REG_XMM4,
                               UC_X86_REG_XMM5)

from known_answer import disassembly
from known_answer.program import AVX2_ISA, BASE_ISA, IMAGE_BASE, printed

PAGE = 0x1000
STACK_BASE, STACK_SIZE = 0x7FFE0000, 0x10000
STUBS = 0x7FFD0000  # one page: the return sentinel, then a `ret` for each import
BUFFERS, BUFFERS_SIZE = 0x20000000, 0x2000  # memory a case gives the code under test
INSTRUCTION_CAP = 100_000
WIDEST_WRITE = 32  # bytes, a ymm register's
RET = b"\xc3"

STD_OUTPUT_HANDLE = 0xFFFFFFF5  # (DWORD)-11
INVALID_HANDLE_VALUE = 0xFFFFFFFFFFFFFFFF
STANDARD_HANDLES = {0xFFFFFFF6: 0x10, STD_OUTPUT_HANDLE: 0x14, 0xFFFFFFF4: 0x18}
# Registers a callee may change under the Windows x64 convention. Each stub leaves junk in those
# it does not return in, so code that relied on one surviving a call goes wrong here.
VOLATILE = (UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8, UC_X86_REG_R9, UC_X86_REG_R10,
            UC_X86_REG_R11, UC_X86_REG_XMM0, UC_X86_REG_XMM1, UC_X86_REG_XMM2, UC_X86_REG_XMM3,
            UC_X86_REG_XMM4, UC_X86_REG_XMM5)
UNMAPPED = (unicorn.UC_MEM_READ_UNMAPPED, unicorn.UC_MEM_WRITE_UNMAPPED,
            unicorn.UC_MEM_FETCH_UNMAPPED)
ACCESS = {unicorn.UC_MEM_READ_UNMAPPED: "read", unicorn.UC_MEM_READ_PROT: "read",
          unicorn.UC_MEM_WRITE_UNMAPPED: "wrote", unicorn.UC_MEM_WRITE_PROT: "wrote",
          unicorn.UC_MEM_FETCH_UNMAPPED: "ran", unicorn.UC_MEM_FETCH_PROT: "ran"}


class Failure(Exception):
    """What the code under test did wrong, and where."""


class Beyond(Exception):
    """The run reached an AVX instruction, at address, where code that may use AVX stops."""

    def __init__(self, address):
        super().__init__(f"an AVX instruction at {address:#x}")
        self.address = address


def junk(size, seed):
    return random.Random(seed).randbytes(size)


def round_up(value, to=PAGE):
    return (value + to - 1) // to * to


@dataclass
class Output:
    """Standard output as a case sets it up: the handle GetStdHandle gives, how many bytes one
    WriteFile takes at most, and after how many bytes in all every WriteFile fails. expected is
    what the program means to write: each WriteFile must ask for the next bytes of it."""
    expected: bytes | None = None
    handle: int = STANDARD_HANDLES[STD_OUTPUT_HANDLE]
    per_write: int | None = None
    fail_after: int | None = None
    received: bytearray = field(default_factory=bytearray)
    writes: list = field(default_factory=list)


def protections(section):
    flags = section.Characteristics
    scn = pefile.SECTION_CHARACTERISTICS
    return (UC_PROT_READ * bool(flags & scn["IMAGE_SCN_MEM_READ"])
            | UC_PROT_WRITE * bool(flags & scn["IMAGE_SCN_MEM_WRITE"])
            | UC_PROT_EXEC * bool(flags & scn["IMAGE_SCN_MEM_EXECUTE"]))


class Machine:
    """One executable loaded into a fresh emulator, for one run of the program or one call."""

    def __init__(self, executable, protected=None, output=None, isa=BASE_ISA,
                 reveal_string=None, avx_at=None, untouched=(), readers=()):
        self.output = output or Output()
        self.protected = protected  # (start, end) of g_message's bytes
        self.allowed_writes = None  # when set, the only ranges a write may touch
        self.instructions = 0
        self.exit_codes = []
        self.returned = False
        self.failure = None
        self.avx = isa == AVX2_ISA
        self.beyond = None
        # Each entry into reveal_string, where its address is given: rcx, rdx and rsp.
        self.reveal_string = reveal_string
        self.reveal_calls = []
        self.uc = unicorn.Uc(unicorn.UC_ARCH_X86, unicorn.UC_MODE_64)
        pe = pefile.PE(executable)
        self._load(pe)
        self._map_stubs(pe)
        self.uc.mem_map(STACK_BASE, STACK_SIZE, UC_PROT_READ | UC_PROT_WRITE)
        self.uc.mem_write(STACK_BASE, junk(STACK_SIZE, "stack"))
        self.uc.mem_map(BUFFERS, BUFFERS_SIZE, UC_PROT_READ | UC_PROT_WRITE)
        # Code is hooked where something happens, not at every instruction, which would cost
        # far more than the emulation itself: the stubs, reveal_string's entry and each AVX
        # instruction. Runs of the program count their instructions too (run).
        self.uc.hook_add(unicorn.UC_HOOK_CODE, self._on_stub, begin=STUBS, end=STUBS + PAGE - 1)
        if reveal_string is not None:
            self.uc.hook_add(unicorn.UC_HOOK_CODE, self._on_reveal_string, begin=reveal_string,
                             end=reveal_string)
        # vzeroupper, which only clears what the emulator does not keep, runs as a no-op.
        for address in disassembly.avx_instructions(pe) if avx_at is None else avx_at:
            self.uc.hook_add(unicorn.UC_HOOK_CODE, self._on_avx, begin=address, end=address)
        # Writes likewise: where one would be wrong (see call).
        if protected:
            self._watch_writes(*protected)
        # What the program must never run nor read, each (start, end, what): a decoy's record
        # and the code that reads it.
        for start, end, what in untouched:
            self.uc.hook_add(unicorn.UC_HOOK_CODE, self._on_untouched, what, start, end - 1)
            self.uc.hook_add(unicorn.UC_HOOK_MEM_READ, self._on_untouched_read,
                             (start, what), max(0, start - WIDEST_WRITE + 1), end - 1)
        # Each entry into a reader of readers, where given: its address, rcx and rdx; and
        # until the first, each read of writable data of the image, (address, size).
        self.entered = []
        self.data_reads = []
        for reader in readers:
            self.uc.hook_add(unicorn.UC_HOOK_CODE, self._on_reader, begin=reader, end=reader)
        if readers:
            for section in pe.sections:
                if protections(section) & UC_PROT_WRITE:
                    start = IMAGE_BASE + section.VirtualAddress
                    self.uc.hook_add(unicorn.UC_HOOK_MEM_READ, self._on_data_read, begin=start,
                                     end=start + max(section.Misc_VirtualSize,
                                                     section.SizeOfRawData) - 1)
        self.uc.hook_add(unicorn.UC_HOOK_MEM_INVALID, self._on_invalid)

    def _on_reader(self, uc, address, _size, _data):
        self.entered.append((address, uc.reg_read(UC_X86_REG_RCX), uc.reg_read(UC_X86_REG_RDX)))

    def _on_data_read(self, _uc, _access, address, size, _value, _data):
        if not self.entered:
            self.data_reads.append((address, size))

    def _load(self, pe):
        header = pe.OPTIONAL_HEADER
        if header.ImageBase != IMAGE_BASE:
            raise Failure(f"the file asks to load at {header.ImageBase:#x}, not {IMAGE_BASE:#x}; "
                          "this loader moves nothing")
        relocations = header.DATA_DIRECTORY[
            pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
        if relocations.VirtualAddress or relocations.Size:
            raise Failure("the file carries base relocations; this loader applies none")
        if header.SectionAlignment % PAGE:
            raise Failure(f"sections aligned to {header.SectionAlignment:#x}, not to pages")
        self.image_end = IMAGE_BASE + round_up(header.SizeOfImage)
        self.uc.mem_map(IMAGE_BASE, round_up(header.SizeOfHeaders), UC_PROT_READ)
        self.uc.mem_write(IMAGE_BASE, pe.__data__[:header.SizeOfHeaders])
        for section in pe.sections:
            start = IMAGE_BASE + section.VirtualAddress
            self.uc.mem_map(start, round_up(max(section.Misc_VirtualSize, section.SizeOfRawData)),
                            protections(section))
            # Past its bytes in the file a section holds zeros, as .bss does.
            self.uc.mem_write(start, section.get_data()[:section.Misc_VirtualSize])
        self.entry = IMAGE_BASE + header.AddressOfEntryPoint

    def _map_stubs(self, pe):
        known = {"ExitProcess": self._exit_process, "GetStdHandle": self._get_std_handle,
                 "WriteFile": self._write_file}
        self.sentinel = STUBS
        self.stubs = {}
        self.uc.mem_map(STUBS, PAGE, UC_PROT_EXEC)
        for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
            dll = entry.dll.decode()
            for imported in entry.imports:
                name = imported.name.decode() if imported.name else f"#{imported.ordinal}"
                if dll.upper() != "KERNEL32.DLL" or name not in known:
                    raise Failure(f"the file imports {dll}!{name}, which the harness does not know")
                stub = STUBS + 16 * (len(self.stubs) + 1)
                self.uc.mem_write(stub, RET)
                self.stubs[stub] = (name, known[name])
                self.uc.mem_write(imported.address, stub.to_bytes(8, "little"))  # the IAT slot

    def fail(self, what):
        if self.failure is None:
            rip = self.uc.reg_read(UC_X86_REG_RIP)
            where = f"at {rip:#x}"
            if rip in self.stubs:  # in an import: say where it was called from
                back = int.from_bytes(self.uc.mem_read(self.uc.reg_read(UC_X86_REG_RSP), 8),
                                      "little")
                where = f"in {self.stubs[rip][0]}, called to return to {back:#x}"
            self.failure = Failure(f"{what} ({where})")
        self.uc.emu_stop()

    def _on_count(self, _uc, _address, _size, _data):
        self.instructions += 1
        if self.instructions > INSTRUCTION_CAP:
            self.fail(f"more than {INSTRUCTION_CAP} instructions")

    def _on_reveal_string(self, uc, _address, _size, _data):
        self.reveal_calls.append(tuple(uc.reg_read(register) for register in
                                       (UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_RSP)))

    def _on_avx(self, uc, address, _size, _data):
        if not self.avx:
            self.fail("ran an AVX (VEX-encoded) instruction, which x86-64 does not have")
            return
        self.beyond = address
        uc.emu_stop()

    def _on_stub(self, uc, address, _size, _data):
        if address == self.sentinel:
            self.returned = True
            uc.emu_stop()
        elif address in self.stubs:
            name, function = self.stubs[address]
            rsp = uc.reg_read(UC_X86_REG_RSP)
            if rsp % 16 != 8:
                self.fail(f"{name} called with the stack misaligned (rsp {rsp:#x})")
                return
            result = function(uc, rsp)
            for number, register in enumerate(VOLATILE):
                uc.reg_write(register, 0x5EED0000DEAD0000 + number)
            uc.reg_write(UC_X86_REG_RAX, result)
        else:
            self.fail(f"ran code at {address:#x}, outside the image")

    def _watch_writes(self, start, end):
        """Hooks the writes that may touch [start, end): those that begin there, or up to the
        widest write before it. Returns the hook."""
        return self.uc.hook_add(unicorn.UC_HOOK_MEM_WRITE, self._on_write,
                                begin=max(0, start - WIDEST_WRITE + 1), end=end - 1)

    def _on_write(self, _uc, _access, address, size, _value, _data):
        end = address + size
        if self.protected and address < self.protected[1] and self.protected[0] < end:
            self.fail(f"wrote {size} bytes at {address:#x}, into g_message")
        elif self.allowed_writes is not None and not any(
                start <= address and end <= stop for start, stop in self.allowed_writes):
            self.fail(f"wrote {size} bytes at {address:#x}, outside the output and the "
                      "function's own stack frame")

    def _on_untouched(self, _uc, address, _size, what):
        self.fail(f"ran {what} at {address:#x}")

    def _on_untouched_read(self, _uc, _access, address, size, _value, watched):
        start, what = watched
        if address + size > start:
            self.fail(f"read {size} bytes at {address:#x}, of {what}")

    def _on_invalid(self, _uc, access, address, size, _value, _data):
        what = f"{ACCESS.get(access, f'access {access}')} {size} bytes at {address:#x}"
        self.fail(f"{what}, outside the image, the stack and the given buffers"
                  if access in UNMAPPED else f"{what}, which that memory does not allow")
        return False

    # The imported functions, under the Windows x64 convention: arguments in rcx, rdx, r8 and r9,
    # a fifth on the stack above the return address and the caller's 32-byte home area.

    def _exit_process(self, uc, _rsp):
        self.exit_codes.append(uc.reg_read(UC_X86_REG_RCX) & 0xFFFFFFFF)
        uc.emu_stop()
        return 0

    def _get_std_handle(self, uc, _rsp):
        which = uc.reg_read(UC_X86_REG_RCX) & 0xFFFFFFFF
        if which == STD_OUTPUT_HANDLE:
            return self.output.handle
        return STANDARD_HANDLES.get(which, INVALID_HANDLE_VALUE)

    def _write_file(self, uc, rsp):
        out = self.output
        handle, data = uc.reg_read(UC_X86_REG_RCX), uc.reg_read(UC_X86_REG_RDX)
        size, written = uc.reg_read(UC_X86_REG_R8) & 0xFFFFFFFF, uc.reg_read(UC_X86_REG_R9)
        overlapped = int.from_bytes(uc.mem_read(rsp + 0x28, 8), "little")
        if out.handle in (0, INVALID_HANDLE_VALUE) or handle != out.handle:
            self.fail(f"WriteFile on handle {handle:#x}; GetStdHandle gave {out.handle:#x}")
            return 0
        if written == 0 or overlapped != 0:
            self.fail(f"WriteFile with lpNumberOfBytesWritten {written:#x} and lpOverlapped "
                      f"{overlapped:#x}: a synchronous write takes the one and not the other")
            return 0
        try:
            asked = bytes(uc.mem_read(data, size))
            uc.mem_write(written, bytes(4))  # as Windows does, before anything else
        except unicorn.UcError as error:
            self.fail(f"WriteFile of {size} bytes from {data:#x}, count to {written:#x}: {error}")
            return 0
        out.writes.append(size)
        sent = len(out.received)
        if out.expected is not None and asked != out.expected[sent:sent + size]:
            self.fail(f"WriteFile asked to write {asked!r} after {sent} bytes had gone; only the "
                      f"next bytes of {out.expected!r} were buffered")
            return 0
        taken = size if out.per_write is None else min(size, out.per_write)
        if out.fail_after is not None:
            taken = min(taken, max(0, out.fail_after - sent))
        if taken == 0:
            return 0  # FALSE: nothing was written
        out.received += asked[:taken]
        uc.mem_write(written, taken.to_bytes(4, "little"))
        return 1

    def _start(self, address, rsp, count=0):
        """Runs from address until something ends the run, or for at most count instructions
        where count is given."""
        self.returned = False
        self.beyond = None
        exits = len(self.exit_codes)
        # The caller's return address is the sentinel, with its 32-byte home area above it.
        self.uc.mem_write(rsp, self.sentinel.to_bytes(8, "little"))
        self.uc.reg_write(UC_X86_REG_RSP, rsp)
        try:
            self.uc.emu_start(address, 0, count=count)
        except unicorn.UcError as error:
            if self.failure is None:
                self.failure = Failure(
                    f"the emulator stopped: {error} (at {self.uc.reg_read(UC_X86_REG_RIP):#x})")
        if self.failure is None and self.beyond is None and not self.returned and \
                len(self.exit_codes) == exits:
            self.failure = Failure(f"more than {count} instructions")
        if self.failure is not None:
            raise self.failure
        if self.beyond is not None:
            raise Beyond(self.beyond)

    def run(self):
        """The program from its entry point to ExitProcess, its instructions counted."""
        self.instructions = 0
        counting = self.uc.hook_add(unicorn.UC_HOOK_CODE, self._on_count, begin=IMAGE_BASE,
                                    end=self.image_end - 1)
        try:
            self._start(self.entry, STACK_BASE + STACK_SIZE - 0x48)
        finally:
            self.uc.hook_del(counting)
        if self.returned:
            raise Failure("the entry function returned instead of ending the process")
        if not self.exit_codes:
            raise Failure("the run stopped before ExitProcess")

    def call(self, address, *arguments, output=None):
        """Calls the function at address with up to four arguments. Besides its own stack frame
        and home area, it may write only to output, a (start, end) range."""
        rsp = STACK_BASE + STACK_SIZE - 0x108
        self.allowed_writes = sorted([(STACK_BASE, rsp), (rsp + 8, rsp + 40)]
                                     + ([output] if output else []))
        for register, value in zip((UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8,
                                    UC_X86_REG_R9), arguments):
            self.uc.reg_write(register, value)
        # Every write outside the allowed ranges is watched: the gaps between them.
        bounds = [0] + [bound for allowed in self.allowed_writes for bound in allowed] + [1 << 64]
        watches = [self._watch_writes(start, end) for start, end in zip(bounds[::2], bounds[1::2])
                   if start < end]
        try:
            self._start(address, rsp, INSTRUCTION_CAP)
        finally:
            for watch in watches:
                self.uc.hook_del(watch)
        if not self.returned:
            raise Failure(f"the function at {address:#x} ended the process instead of returning")
        return self.uc.reg_read(UC_X86_REG_RAX)


def g_message_range(manifest):
    va = manifest["record"]["va"]
    return va, va + 2 + manifest["length"]


def run_program(executable, manifest, isa=BASE_ISA, **output):
    """Runs the program once against standard output set up as given; returns the machine."""
    machine = Machine(executable, g_message_range(manifest) if manifest else None,
                      Output(printed(manifest["text"].encode()) if manifest else None, **output),
                      isa, manifest["reveal_string"]["va"] if manifest else None)
    machine.run()
    return machine
