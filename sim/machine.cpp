/*
 * Plays the part of Windows and the card's driver in memory. Machine installs a table of functions
 * that forward the device calls to the one current Machine, which hands out invented set and
 * device handles and maps each device handle to a Card. Card::handle checks a request against its
 * layout, logs and counts it, and then lets a script, a handler or both decide the answer. Machine
 * and Card each guard their tables with their own mutex; where both are needed, the machine's is
 * taken first. Calls that break the rules are collected as protocol errors.
 */
#include "machine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "components.h"
#include "driver/device_backend.h"

namespace sim {

// {439F8EDE-E41D-4D14-92A5-2B23946DCADE}
const GUID kInterfaceClass = {0x439F8EDE, 0xE41D, 0x4D14,
                              {0x92, 0xA5, 0x2B, 0x23, 0x94, 0x6D, 0xCA, 0xDE}};

namespace {

// The backend table holds plain function pointers, which carry no object, so the forwarding
// functions find their Machine here.
std::atomic<Machine*> g_current{nullptr};

Machine& current()
{
    // There is no null check: a backend function may run only while a Machine exists. The
    // constructor and destructor of Machine order their steps to keep this true.
    return *g_current.load();
}

HDEVINFO WINAPI backendGetClassDevs(const GUID* guid, PCSTR enumerator, HWND parent, DWORD flags)
{
    return current().getClassDevs(guid, enumerator, parent, flags);
}
BOOL WINAPI backendEnumInterfaces(HDEVINFO set, PSP_DEVINFO_DATA info, const GUID* guid,
                                  DWORD index, PSP_DEVICE_INTERFACE_DATA data)
{
    return current().enumInterfaces(set, info, guid, index, data);
}
BOOL WINAPI backendInterfaceDetail(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                   PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD size,
                                   PDWORD required, PSP_DEVINFO_DATA info)
{
    return current().interfaceDetail(set, data, detail, size, required, info);
}
BOOL WINAPI backendDestroyInfoList(HDEVINFO set)
{
    return current().destroyInfoList(set);
}
HANDLE WINAPI backendCreateFile(LPCSTR name, DWORD access, DWORD share,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                HANDLE templ)
{
    return current().createFile(name, access, share, security, disposition, flags, templ);
}
BOOL WINAPI backendDeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inLength,
                                   LPVOID out, DWORD outLength, LPDWORD returned,
                                   LPOVERLAPPED overlapped)
{
    return current().deviceIoControl(device, code, in, inLength, out, outLength, returned,
                                     overlapped);
}
BOOL WINAPI backendCloseHandle(HANDLE handle)
{
    return current().closeHandle(handle);
}

// The entries are matched by position, so their order must follow the members of
// TORMELI_DeviceBackend.
const TORMELI_DeviceBackend kSimBackend = {
    backendGetClassDevs,   backendEnumInterfaces, backendInterfaceDetail, backendDestroyInfoList,
    backendCreateFile,     backendDeviceIoControl, backendCloseHandle,
};

DWORD readWord(const BYTE* p, DWORD length, int i)
{
    DWORD value = 0;
    // A word counts only if all four of its bytes are present: word 1 needs a length of at least
    // 8. Otherwise the result is 0, so a caller cannot tell a missing word from a zero one.
    if (p && DWORD(i + 1) * 4 <= length)
        std::memcpy(&value, p + i * 4, 4);
    return value;
}

constexpr DWORD kDetailFixedSize = 5;  // size word and one character, on 32-bit Windows

DWORD detailLength(const Interface& itf)
{
    // A path of 10 characters needs 4 + 10 + 1 = 15 bytes, or 14 when the terminator is left out
    // on purpose.
    return DWORD(sizeof(DWORD) + itf.path.size() + (itf.bPathUnterminated ? 0 : 1));
}

}  // namespace

// ------------------------------------------------------------------------------------------
// Request and log helpers

DWORD Request::inWord(int i) const
{
    return readWord(in, inLength, i);
}

void Request::reply(int i, DWORD value)
{
    // A word that does not fit whole is dropped silently, so a handler or script can offer more
    // words than the caller's buffer takes.
    if (out && DWORD(i + 1) * 4 <= outLength)
        std::memcpy(out + i * 4, &value, 4);
}

DWORD LoggedRequest::inWord(int i) const
{
    return readWord(input.data(), DWORD(input.size()), i);
}

DWORD LoggedRequest::sentWord(int i) const
{
    return readWord(outputAsSent.data(), DWORD(outputAsSent.size()), i);
}

// ------------------------------------------------------------------------------------------
// Card

Card::Card(Machine& machine, std::string path) : m_machine(machine), m_path(std::move(path))
{
    // The defaults go in first, because setHandler replaces the entry for a code: a component
    // attached afterwards overrides the plain answer.
    attachDefaultDriver();
    attachComponents(*this);
}

Card::~Card()
{
    // Every component is stopped before any is destroyed, since one component's thread may still
    // be using another; the grab engine, for example, reads the decoder between frames.
    for (auto it = m_componentOrder.rbegin(); it != m_componentOrder.rend(); ++it)
        (*it)->stop();
}

int Card::opens() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_opens;
}

int Card::closes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_closes;
}

int Card::openHandles() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_opens - m_closes;
}

void Card::noteOpen()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_opens;
}

void Card::noteClose()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_closes;
}

void Card::script(DWORD code, Outcome outcome)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripts.push_back({code, -1, nullptr, 1, std::move(outcome)});
}

void Card::scriptAt(DWORD code, int occurrence, Outcome outcome)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The occurrence is zero-based and counts the well-formed requests with this code since the
    // card was made. clearLog does not restart it.
    m_scripts.push_back({code, occurrence, nullptr, 1, std::move(outcome)});
}

void Card::scriptWhen(DWORD code, std::function<bool(const Request&)> when, Outcome outcome,
                      int times)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripts.push_back({code, -1, std::move(when), times, std::move(outcome)});
}

void Card::scriptAlways(DWORD code, Outcome outcome)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A count of -1 is never used up. Since unindexed scripts are tried in the order they were
    // made, a later one for the same code is not reached after this.
    m_scripts.push_back({code, -1, nullptr, -1, std::move(outcome)});
}

void Card::clearScripts()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripts.clear();
}

// Expects m_mutex to be held by the caller. The `when` predicates therefore run under the lock and
// must not call methods of this card that take it, such as log() or count().
std::optional<Outcome> Card::takeScript(const Request& request, int index)
{
    // Scripts tied to an index come first, then the others in the order they were made.
    auto matches = [&](const Script& s, bool indexed) {
        if (s.code != request.code)
            return false;
        if (indexed)
            return s.occurrence == index;
        return s.occurrence < 0 && (!s.when || s.when(request));
    };
    for (bool indexed : {true, false}) {
        for (auto it = m_scripts.begin(); it != m_scripts.end(); ++it) {
            if (!matches(*it, indexed))
                continue;
            // The outcome is copied first because erasing the script would destroy it along with
            // the iterator.
            Outcome outcome = it->outcome;
            if (it->times > 0 && --it->times == 0)
                m_scripts.erase(it);
            return outcome;
        }
    }
    return std::nullopt;
}

std::vector<LoggedRequest> Card::log() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
}

std::vector<LoggedRequest> Card::log(DWORD code) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<LoggedRequest> result;
    for (const LoggedRequest& r : m_log)
        if (r.code == code)
            result.push_back(r);
    return result;
}

std::vector<DWORD> Card::codes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<DWORD> result;
    for (const LoggedRequest& r : m_log)
        result.push_back(r.code);
    return result;
}

int Card::count(DWORD code) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_counts.find(code);
    return it == m_counts.end() ? 0 : it->second;
}

void Card::clearLog()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // m_counts is left alone, so count() and the indexes of scriptAt go on from where they were.
    m_log.clear();
}

void Card::setHandler(DWORD code, Handler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handlers[code] = std::move(handler);
}

BOOL Card::handle(HANDLE device, DWORD code, const void* in, DWORD inLength, void* out,
                  DWORD outLength)
{
    // Unknown codes and wrong lengths are turned away before the log, so they appear as protocol
    // errors and neither use up a script nor advance the count.
    const Layout* layout = findLayout(code);
    if (!layout) {
        m_machine.noteProtocolError(std::string("unknown request code ") + codeName(code));
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    // A fixed layout demands its exact output length; kAnyLength accepts any buffer that is
    // neither null nor empty.
    bool outOk = layout->outLength == kAnyLength ? (outLength > 0 && out != nullptr)
                                                 : (outLength == layout->outLength && out);
    bool inOk = inLength == layout->inLength && (inLength == 0 || in != nullptr);
    if (!inOk || !outOk) {
        char text[160];
        std::snprintf(text, sizeof text, "%s sent with input %lu bytes, output %lu bytes",
                      layout->name, static_cast<unsigned long>(inLength),
                      static_cast<unsigned long>(outLength));
        m_machine.noteProtocolError(text);
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }

    Request request;
    request.code = code;
    request.in = static_cast<const BYTE*>(in);
    request.inLength = inLength;
    request.out = static_cast<BYTE*>(out);
    request.outLength = outLength;
    request.device = device;

    std::optional<Outcome> scripted;
    Handler handler;
    {
        // Logging, counting and choosing the script happen under one lock, so that when several
        // threads send requests, the order of the log agrees with the indexes the scripts see.
        std::lock_guard<std::mutex> lock(m_mutex);
        LoggedRequest entry;
        entry.code = code;
        entry.input.assign(request.in, request.in + inLength);
        entry.outLength = outLength;
        entry.outAddress = out;
        // Buffers of any length can be whole frame regions and are not copied. For these,
        // outputAsSent stays empty and sentWord() returns 0.
        if (layout->outLength != kAnyLength)
            entry.outputAsSent.assign(request.out, request.out + outLength);
        entry.threadId = GetCurrentThreadId();
        entry.device = device;
        m_log.push_back(std::move(entry));
        // The post-increment makes the first request index 0, the number scriptAt(code, 0, ...)
        // waits for.
        int index = m_counts[code]++;
        scripted = takeScript(request, index);
        auto it = m_handlers.find(code);
        if (it != m_handlers.end())
            handler = it->second;
    }

    // Without a script the request takes the Answer path, which is the one path that runs the
    // handler.
    Outcome outcome = scripted.value_or(Outcome::answer());
    auto writeWords = [&] {
        for (size_t i = 0; i < outcome.words.size(); ++i)
            request.reply(int(i), outcome.words[i]);
    };
    switch (outcome.kind) {
    case Outcome::Kind::Fail:
        // A scripted failure skips the handler but still fills in its words, so the caller can
        // find a return code beside the Windows error.
        writeWords();
        SetLastError(outcome.error);
        return FALSE;
    case Outcome::Kind::SucceedSilently:
        // Success without touching the output: the caller finds its buffer exactly as it sent it.
        SetLastError(outcome.error);
        return TRUE;
    case Outcome::Kind::Answer:
        break;
    }
    // The handler runs on a copy and without m_mutex. The START_GRAB handler reads the card's log,
    // which takes that mutex, and it can wait for another thread.
    if (handler)
        handler(request);
    // Scripted words are written after the handler's and so replace them; words the script does
    // not name keep the handler's values.
    writeWords();
    // A failure reported by the handler overrides the script's success, though the words written
    // so far stay in the buffer.
    if (request.failed) {
        SetLastError(request.error);
        return FALSE;
    }
    SetLastError(outcome.error);
    return TRUE;
}

void Card::attachDefaultDriver()
{
    // Every request the driver knows succeeds with return code 0 unless a component answers it.
    for (DWORD code : {WRITE_CONF, READ_CONF, READ_I2C, WRITE_I2C, PREPARE_CAMERA, SNAP_FRAME,
                       RESET_CAPTURE, PREPARE_GRAB, SET_DMA_TIMEOUT, STOP_GRAB, GET_DMA_TIMEOUT,
                       START_GRAB, SET_TRIGGER_STATE, GET_TRIGGER_STATUS, INIT_CARD, DONE_CARD,
                       GET_DRIVER_VERSION, GET_CARD_VERSION, CONTINUOUS_SNAP}) {
        // The result is used unchecked, so each code in the list above must have a layout.
        const Layout* layout = findLayout(code);
        // Requests with an output of any length get no default handler, because a return code
        // would overwrite the first word of the data. With no handler they succeed and leave the
        // buffer alone.
        if (layout->outLength != kAnyLength)
            m_handlers[code] = [](Request& r) { r.reply(0, 0); };
    }
    m_handlers[GET_LAST_ERROR] = [this](Request& r) { r.reply(0, driverLastError.load()); };
    m_handlers[QUERY_CARD] = [this](Request& r) {
        r.reply(0, 0);
        r.reply(1, cardInfo);
    };
    m_handlers[QUERY_CARD_DATA] = [this](Request& r) {
        DWORD address = r.inWord(0);
        DWORD length = r.inWord(1);
        // A card without data reports success and size 0, even to the size query below.
        if (!cardData) {
            r.reply(0, 0);
            r.reply(1, 0);
            return;
        }
        if (address == 0 && length == 0) {
            // The size query: the driver answers it by failing with 87 and code 28.
            r.reply(0, 28);
            r.reply(1, DWORD(cardData->size()));
            r.fail(ERROR_INVALID_PARAMETER);
            return;
        }
        // Copies no more than the caller has room for but answers the full size below: with 64
        // bytes of data and a length of 16, 16 are copied and 64 is reported. The target address
        // travels as a 32-bit input word.
        DWORD n = std::min<DWORD>(length, DWORD(cardData->size()));
        if (address && n)
            std::memcpy(reinterpret_cast<void*>(uintptr_t(address)), cardData->data(), n);
        r.reply(0, 0);
        r.reply(1, DWORD(cardData->size()));
    };
}

// ------------------------------------------------------------------------------------------
// Machine

Machine::Machine()
{
    Machine* expected = nullptr;
    // The exchange succeeds only while no Machine is registered, so a second one alive at the same
    // time ends the process.
    if (!g_current.compare_exchange_strong(expected, this)) {
        std::fprintf(stderr, "sim::Machine: only one simulated machine may be installed\n");
        std::abort();
    }
    // Installed after g_current is set, so that a forwarded call finds its Machine.
    noexp_TORMELI_setDeviceBackend(&kSimBackend);
}

Machine::~Machine()
{
    // The backend is taken out first, so no new calls are routed here while the cards go. The
    // cards are then cleared without holding m_mutex, because a component thread being joined may
    // still need it to note a protocol error.
    noexp_TORMELI_setDeviceBackend(nullptr);
    // Components may run threads that touch their card: stop them before the cards go.
    m_cards.clear();
    g_current.store(nullptr);
}

Machine* Machine::current()
{
    return g_current.load();
}

Card& Machine::addCard(const std::string& path)
{
    std::string p = path;
    // The number of cards so far goes into the default path, which gives the first card #0 and the
    // second #1, so that createFile can tell them apart.
    if (p.empty()) {
        char text[96];
        std::snprintf(text, sizeof text,
                      "\\\\?\\pci#ven_1a2b&dev_0001#%u#{439f8ede-e41d-4d14-92a5-2b23946dcade}",
                      unsigned(m_cards.size()));
        p = text;
    }
    auto card = std::make_unique<Card>(*this, p);
    Card& ref = *card;
    {
        // The lock ends with this block because addInterface takes the same mutex, which is not
        // recursive.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cards.push_back(std::move(card));
    }
    addInterface(p);
    return ref;
}

Interface& Machine::addInterface(const std::string& path, DWORD flags)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto itf = std::make_unique<Interface>();
    itf->path = path;
    itf->flags = flags;
    // Interfaces are held by pointer, so the returned reference and the pointers kept in device
    // sets stay valid when the vector grows.
    m_interfaces.push_back(std::move(itf));
    return *m_interfaces.back();
}

Card* Machine::cardAt(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& card : m_cards)
        if (card->path() == path)
            return card.get();
    return nullptr;
}

std::vector<std::string> Machine::protocolErrors() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_protocolErrors;
}

void Machine::noteProtocolError(std::string what)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_protocolErrors.push_back(std::move(what));
}

std::vector<Machine::OpenCall> Machine::openCalls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_openCalls;
}

HDEVINFO Machine::getClassDevs(const GUID* guid, PCSTR, HWND, DWORD flags)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Flags and class are recorded before the scripted error is looked at, so failed calls show up
    // as well; a null class is recorded as an all-zero GUID.
    setup.classDevsFlags.push_back(flags);
    setup.classDevsGuids.push_back(guid ? *guid : GUID{});
    if (setup.classDevsError) {
        SetLastError(setup.classDevsError);
        return INVALID_HANDLE_VALUE;
    }
    HDEVINFO set = reinterpret_cast<HDEVINFO>(m_nextSet);
    m_nextSet += 4;
    InfoSet info{true, {}};
    // The set is a snapshot: an interface added later is missing from it, while changes to a
    // listed interface's fields are still seen through the pointer. Another or no class gives an
    // empty set.
    if (guid && IsEqualGUID(*guid, kInterfaceClass))
        for (auto& itf : m_interfaces)
            info.interfaces.push_back(itf.get());
    m_sets[set] = std::move(info);
    ++setup.setsCreated;
    SetLastError(0);
    return set;
}

BOOL Machine::enumInterfaces(HDEVINFO set, PSP_DEVINFO_DATA, const GUID* guid, DWORD index,
                             PSP_DEVICE_INTERFACE_DATA data)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_sets.find(set);
    if (it == m_sets.end() || !it->second.open) {
        // Pushed directly, because noteProtocolError would lock m_mutex a second time.
        m_protocolErrors.push_back("SetupDiEnumDeviceInterfaces on an unknown or destroyed set");
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        m_protocolErrors.push_back("SetupDiEnumDeviceInterfaces with a wrong cbSize");
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (!guid || !IsEqualGUID(*guid, kInterfaceClass) || index >= it->second.interfaces.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    // This error belongs to one interface; a caller that goes on to the next index can still reach
    // the others.
    if (DWORD error = it->second.interfaces[index]->enumError) {
        SetLastError(error);
        return FALSE;
    }
    data->InterfaceClassGuid = kInterfaceClass;
    data->Flags = it->second.interfaces[index]->flags;
    // Carries the position to interfaceDetail, which subtracts 1 again. The offset leaves 0 to
    // mean a structure that enumInterfaces never filled in.
    data->Reserved = ULONG_PTR(index + 1);
    SetLastError(0);
    return TRUE;
}

BOOL Machine::interfaceDetail(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                              PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD size,
                              PDWORD required, PSP_DEVINFO_DATA info)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_sets.find(set);
    if (it == m_sets.end() || !it->second.open || !data || data->Reserved == 0 ||
        data->Reserved > it->second.interfaces.size()) {
        m_protocolErrors.push_back("SetupDiGetDeviceInterfaceDetailA on an unknown interface");
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (info && info->cbSize != sizeof(SP_DEVINFO_DATA)) {
        m_protocolErrors.push_back("SetupDiGetDeviceInterfaceDetailA with a wrong SP_DEVINFO_DATA");
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    const Interface& itf = *it->second.interfaces[data->Reserved - 1];
    DWORD needed = detailLength(itf);
    // The size is reported before the buffer is looked at, so the query with no buffer receives it
    // too. requiredSize can replace the reported figure, but the check further down still uses the
    // true one.
    if (required)
        *required = itf.requiredSize.value_or(needed);
    // The usual first step of a caller: no buffer and size 0 fail with ERROR_INSUFFICIENT_BUFFER,
    // which here means the size was delivered. Such queries are not counted in detailFetches.
    if (!detail) {
        if (size != 0) {
            SetLastError(ERROR_INVALID_USER_BUFFER);
            return FALSE;
        }
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    ++setup.detailFetches;
    if (itf.detailError) {
        SetLastError(itf.detailError);
        return FALSE;
    }
    if (size < kDetailFixedSize || detail->cbSize != kDetailFixedSize) {
        m_protocolErrors.push_back("SetupDiGetDeviceInterfaceDetailA with a wrong cbSize");
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // The size word is not part of the path. For 10 characters, needed is 15 and 11 bytes are
    // copied, terminator included; an unterminated path copies just its 10.
    std::memcpy(detail->DevicePath, itf.path.c_str(), needed - sizeof(DWORD));
    SetLastError(0);
    return TRUE;
}

BOOL Machine::destroyInfoList(HDEVINFO set)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_sets.find(set);
    if (it == m_sets.end() || !it->second.open) {
        m_protocolErrors.push_back("SetupDiDestroyDeviceInfoList on an unknown or destroyed set");
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The entry stays in the map, marked closed, so that a second destroy or a late use is
    // noticed; set values are not handed out again.
    it->second.open = false;
    ++setup.setsDestroyed;
    SetLastError(0);
    return TRUE;
}

HANDLE Machine::createFile(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                           DWORD disposition, DWORD flags, HANDLE templ)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Every attempt is recorded, including those that fail below; a null name is stored as an
    // empty string.
    m_openCalls.push_back({name ? name : "", access, share, disposition, flags,
                           security != nullptr, templ != nullptr});
    Card* card = nullptr;
    // Searches the list itself because cardAt would lock m_mutex again.
    for (auto& c : m_cards)
        if (name && c->path() == name)
            card = c.get();
    if (!card) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (card->openError) {
        SetLastError(card->openError);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = reinterpret_cast<HANDLE>(m_nextHandle);
    m_nextHandle += 4;
    // Each handle gets its own mutex for its requests. It is shared, so a request in progress
    // keeps it alive by its own reference.
    m_handles[handle] = OpenHandle{card, true, std::make_shared<std::mutex>()};
    // Takes the card's mutex while the machine's is held. Card code must therefore not call
    // noteProtocolError while holding its own mutex, or two threads could block each other.
    card->noteOpen();
    SetLastError(0);
    return handle;
}

BOOL Machine::deviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inLength, LPVOID out,
                              DWORD outLength, LPDWORD returned, LPOVERLAPPED overlapped)
{
    Card* card = nullptr;
    std::shared_ptr<std::mutex> serial;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_handles.find(device);
        if (it == m_handles.end() || !it->second.open) {
            m_protocolErrors.push_back(std::string("request ") + codeName(code) +
                                       " on a closed or unknown device handle");
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // Noted as an error, but the request still runs, and it completes before the call returns.
        if (overlapped)
            m_protocolErrors.push_back(std::string("request ") + codeName(code) +
                                       " sent with an OVERLAPPED structure");
        // Both are copied out so that m_mutex is free before the request runs; a long request then
        // holds up only others on the same handle, and handlers can note protocol errors.
        card = it->second.card;
        serial = it->second.serial;
    }
    // A handle opened without FILE_FLAG_OVERLAPPED completes one request at a time.
    std::lock_guard<std::mutex> one(*serial);
    if (returned)
        *returned = 0;
    return card->handle(device, code, in, inLength, out, outLength);
}

BOOL Machine::closeHandle(HANDLE handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_handles.find(handle);
    if (it == m_handles.end() || !it->second.open) {
        m_protocolErrors.push_back("CloseHandle on a closed or unknown device handle");
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The entry is kept as closed, so a second close or a later request is reported. This does not
    // wait for a request already running on the handle, which carries on to its end.
    it->second.open = false;
    it->second.card->noteClose();
    SetLastError(0);
    return TRUE;
}

}  // namespace sim
