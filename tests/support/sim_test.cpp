/*
 * Reports recorded protocol errors as test failures and splits a request's input into words.
 */
#include "support/sim_test.h"

void SimTest::TearDown()
{
    for (const std::string& error : machine.protocolErrors())
        ADD_FAILURE() << "protocol error: " << error;
}

std::vector<DWORD> inputWords(const sim::LoggedRequest& request)
{
    std::vector<DWORD> words;
    // Drops a partial last word: 10 bytes give two words.
    for (size_t i = 0; i + 4 <= request.input.size(); i += 4)
        words.push_back(request.inWord(int(i / 4)));
    return words;
}
