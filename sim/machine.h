// The simulated card, installed in place of Windows' setup services and device file through the
// library's device backend. It stands in for the hardware and its driver: it never calls into the
// library.
//
//   sim::Machine machine;                 // installs itself; the destructor restores Windows'
//   sim::Card& card = machine.addCard();  // an active device interface with a device behind it
//   card.script(sim::INIT_CARD, sim::Outcome::refuse(45));
//
// Pieces: the setup services (interfaces, faults, recorded arguments), one device per card
// (opens, closes, serialised requests, a log of every request), the driver's request dispatch
// with scriptable outcomes, and the components that answer requests (driver state, decoder,
// frames, grab engine), each attached to the card as handlers for its request codes.
#pragma once

#include <windows.h>
#include <setupapi.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "protocol.h"

namespace sim {

class Card;
class Machine;

// What a request does in place of the driver's normal answer.
struct Outcome {
    enum class Kind {
        Answer,           // the normal answer; then `words` overwrite the reply from word 0
        SucceedSilently,  // success without writing the reply
        Fail,             // DeviceIoControl fails with `error`, after `words` are written
    };
    Kind kind = Kind::Answer;
    DWORD error = 0;          // the thread's last error after the call (also on success)
    std::vector<DWORD> words; // reply words written from word 0

    static Outcome answer() { return {}; }
    static Outcome answerWith(std::vector<DWORD> w) { return {Kind::Answer, 0, std::move(w)}; }
    static Outcome silent() { return {Kind::SucceedSilently, 0, {}}; }
    // Success that leaves a non-zero last error behind.
    static Outcome succeedWithError(DWORD e) { return {Kind::Answer, e, {}}; }
    static Outcome fail(DWORD e, std::vector<DWORD> w = {}) { return {Kind::Fail, e, std::move(w)}; }
    // The driver's own failure: ERROR_INTERNAL_ERROR (1359) with its return code in word 0.
    static Outcome driverFails(DWORD returnCode, std::vector<DWORD> more = {})
    {
        std::vector<DWORD> w{returnCode};
        w.insert(w.end(), more.begin(), more.end());
        return fail(ERROR_INTERNAL_ERROR, std::move(w));
    }
    // A refusal of INIT_CARD or QUERY_CARD (failing with 1359, or with 0 when error0 is set).
    static Outcome refuse(DWORD returnCode, bool error0 = false)
    {
        return fail(error0 ? 0 : ERROR_INTERNAL_ERROR, {returnCode});
    }
    // The driver's answer to a card-data size query: error 87 with {28, n}.
    static Outcome sizeAnswer(DWORD n) { return fail(ERROR_INVALID_PARAMETER, {28, n}); }
};

// One request as the driver sees it, handed to the component that answers it.
struct Request {
    DWORD code = 0;
    const BYTE* in = nullptr;
    DWORD inLength = 0;
    BYTE* out = nullptr;
    DWORD outLength = 0;
    HANDLE device = nullptr;

    // Outcome of the handler: it may fail the request like a driver does.
    bool failed = false;
    DWORD error = 0;

    DWORD inWord(int i) const;
    // Writes reply word i when it fits inside the output.
    void reply(int i, DWORD value);
    void fail(DWORD winError) { failed = true; error = winError; }
    // Fails with 1359 and the driver's return code in word 0.
    void driverFail(DWORD returnCode) { reply(0, returnCode); fail(ERROR_INTERNAL_ERROR); }
};

struct LoggedRequest {
    DWORD code = 0;
    std::vector<BYTE> input;
    DWORD outLength = 0;
    std::vector<BYTE> outputAsSent;  // the reply as the library preset it (small replies only)
    const void* outAddress = nullptr;
    DWORD threadId = 0;
    HANDLE device = nullptr;

    DWORD inWord(int i) const;
    DWORD sentWord(int i) const;  // word i of the reply as preset by the library
};

using Handler = std::function<void(Request&)>;

// A piece of the card (driver state, decoder, frames, grab engine). It registers handlers for its
// request codes when it is made; stop() ends any thread it runs, before the card goes away.
class Component {
public:
    virtual ~Component() = default;
    virtual void stop() {}
};

// An interface of the card's interface class, as the setup services list it.
struct Interface {
    std::string path;
    DWORD flags = SPINT_ACTIVE;
    std::optional<DWORD> requiredSize;  // size query answer; default: the detail block's length
    DWORD detailError = 0;              // non-zero: the detail fetch fails with this error
    DWORD enumError = 0;                // non-zero: enumerating this index fails with this error
    // The fetch fills the block with the path and writes no terminating zero (the block's length
    // has no room for one).
    bool bPathUnterminated = false;
};

// The setup services over the machine's interfaces.
struct SetupServices {
    DWORD classDevsError = 0;   // non-zero: SetupDiGetClassDevsA fails with it
    // Recorded arguments of every SetupDiGetClassDevsA call.
    std::vector<DWORD> classDevsFlags;
    std::vector<GUID> classDevsGuids;
    int setsCreated = 0;
    int setsDestroyed = 0;
    int detailFetches = 0;
};

// One simulated card: its device and driver.
class Card {
public:
    Card(Machine& machine, std::string path);
    ~Card();
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;

    const std::string& path() const { return m_path; }
    Machine& machine() { return m_machine; }

    // --- the device file ---
    DWORD openError = 0;       // non-zero: CreateFileA on the path fails with it
    int opens() const;         // successful opens
    int closes() const;        // closes of handles to this card
    int openHandles() const;   // handles open now

    // --- scripted outcomes ---
    // The next request of `code` that no other script claims.
    void script(DWORD code, Outcome outcome);
    // The request of `code` whose 0-based index among this card's requests of that code (counted
    // from the card's creation) is `occurrence`.
    void scriptAt(DWORD code, int occurrence, Outcome outcome);
    // The next `times` requests of `code` that satisfy `when`.
    void scriptWhen(DWORD code, std::function<bool(const Request&)> when, Outcome outcome,
                    int times = 1);
    // Every request of `code` from now on (until clearScripts).
    void scriptAlways(DWORD code, Outcome outcome);
    void clearScripts();

    // The code TORMELI_GET_LAST_ERROR answers (the driver's last error).
    std::atomic<DWORD> driverLastError{0};

    // --- the driver's information for enumeration ---
    DWORD cardInfo = 0x00010001;               // word 1 of QUERY_CARD
    std::optional<std::vector<BYTE>> cardData; // offered through QUERY_CARD_DATA, or none

    // --- the request log ---
    std::vector<LoggedRequest> log() const;
    std::vector<LoggedRequest> log(DWORD code) const;
    std::vector<DWORD> codes() const;   // codes of the log, in order
    int count(DWORD code) const;        // requests of `code` received since creation
    void clearLog();

    // Components answer requests by code; a later handler replaces an earlier one.
    void setHandler(DWORD code, Handler handler);

    // The card's components, one of each type (attached by attachComponents in components.cpp).
    template <class T, class... Args>
    T& add(Args&&... args)
    {
        auto part = std::make_shared<T>(*this, std::forward<Args>(args)...);
        m_componentOrder.push_back(part);
        m_components[std::type_index(typeid(T))] = part;
        return *part;
    }
    template <class T>
    T& component()
    {
        return *std::static_pointer_cast<T>(m_components.at(std::type_index(typeid(T))));
    }

    // Called by the backend.
    BOOL handle(HANDLE device, DWORD code, const void* in, DWORD inLength, void* out,
                DWORD outLength);
    void noteOpen();
    void noteClose();

private:
    struct Script {
        DWORD code;
        int occurrence;  // -1: not tied to an index
        std::function<bool(const Request&)> when;
        int times;       // -1: always
        Outcome outcome;
    };
    std::optional<Outcome> takeScript(const Request& request, int index);
    void attachDefaultDriver();

    Machine& m_machine;
    std::string m_path;
    mutable std::mutex m_mutex;  // guards scripts, log, counts, handlers
    std::vector<Script> m_scripts;
    std::vector<LoggedRequest> m_log;
    std::map<DWORD, int> m_counts;
    std::map<DWORD, Handler> m_handlers;
    std::map<std::type_index, std::shared_ptr<Component>> m_components;
    std::vector<std::shared_ptr<Component>> m_componentOrder;
    int m_opens = 0;
    int m_closes = 0;
};

class Machine {
public:
    Machine();
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // The machine installed as the device backend, or null.
    static Machine* current();

    // A card with an active interface at `path` (a path is made up when empty).
    Card& addCard(const std::string& path = "");
    // An interface with no card behind it unless a card with that path exists.
    Interface& addInterface(const std::string& path, DWORD flags = SPINT_ACTIVE);
    Interface& interfaceAt(size_t index) { return *m_interfaces.at(index); }
    Card* cardAt(const std::string& path);
    Card& card(size_t index) { return *m_cards.at(index); }

    SetupServices setup;

    // Requests whose code or lengths the driver does not accept, and handles misused (closed twice,
    // unknown). A test that sees any has found a fault in the library.
    std::vector<std::string> protocolErrors() const;
    void noteProtocolError(std::string what);

    // Backend entry points (Win32 semantics, last error set on every call).
    HDEVINFO getClassDevs(const GUID* guid, PCSTR enumerator, HWND parent, DWORD flags);
    BOOL enumInterfaces(HDEVINFO set, PSP_DEVINFO_DATA info, const GUID* guid, DWORD index,
                        PSP_DEVICE_INTERFACE_DATA data);
    BOOL interfaceDetail(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                         PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD size, PDWORD required,
                         PSP_DEVINFO_DATA info);
    BOOL destroyInfoList(HDEVINFO set);
    HANDLE createFile(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                      DWORD disposition, DWORD flags, HANDLE templ);
    BOOL deviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inLength, LPVOID out,
                         DWORD outLength, LPDWORD returned, LPOVERLAPPED overlapped);
    BOOL closeHandle(HANDLE handle);

    // Arguments of the last CreateFileA, for checking the open parameters.
    struct OpenCall {
        std::string name;
        DWORD access, share, disposition, flags;
        bool security, templ;
    };
    std::vector<OpenCall> openCalls() const;

private:
    struct OpenHandle {
        Card* card;
        bool open;
        std::shared_ptr<std::mutex> serial;  // requests on one handle run one at a time
    };
    struct InfoSet {
        bool open;
        std::vector<Interface*> interfaces;  // the snapshot the set was made from
    };

    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<Card>> m_cards;
    std::vector<std::unique_ptr<Interface>> m_interfaces;
    std::map<HANDLE, OpenHandle> m_handles;
    std::map<HDEVINFO, InfoSet> m_sets;
    std::vector<std::string> m_protocolErrors;
    std::vector<OpenCall> m_openCalls;
    uintptr_t m_nextHandle = 0x10000;
    uintptr_t m_nextSet = 0x40000;
};

// The card's device interface class.
extern const GUID kInterfaceClass;

}  // namespace sim
