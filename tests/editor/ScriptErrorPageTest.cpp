// Script errors of the shipped page reach the plug-in's "reportJsError" with their source position,
// stack and user agent, and from there the crash reporter's script-error upload.
#include "PageSession.h"

#include "crash/CrashReporter.h"
#include "crash/LoopbackHttpServer.h"

#include <cstdlib>

using namespace VaroTest;

namespace
{
// Each test starts with the page open and script errors marked as expected, so reports gathered in
// scriptErrors are inspected rather than failing the test.
class ScriptErrors : public PageSession
{
protected:
    void SetUp() override
    {
        PageSession::SetUp();
        scriptErrorsExpected = true;
        openPage();
    }

    // Returns the first gathered report whose message contains text, or nullptr when none does.
    const ReportedScriptError* find (const juce::String& text)
    {
        for (const auto& e : scriptErrors)
            if (e.message.contains (text))
                return &e;
        return nullptr;
    }
};

TEST_F (ScriptErrors, AThrownErrorIsReportedWithItsPositionStackAndAgent)
{
    // An error thrown by a script of the page, outside any handler.
    run (R"js((() => { const s = document.createElement("script");
                     s.textContent = "function testOnlyThrower() { throw new Error('test-only failure'); }\ntestOnlyThrower();";
                     document.body.append(s); return true; })())js");
    // Reports arrive through the message queue, so the test pumps until one shows up rather than
    // checking right after run.
    ASSERT_TRUE (pumpUntil ([this] { return find ("test-only failure") != nullptr; }, 10000));
    const auto& e = *find ("test-only failure");
    EXPECT_TRUE (e.message.startsWith ("Error: test-only failure")) << e.message;
    EXPECT_TRUE (e.message.contains ("\n  at " + juce::WebBrowserComponent::getResourceProviderRoot() + ":1:")) << e.message;
    EXPECT_TRUE (e.stack.contains ("testOnlyThrower")) << e.stack;
    EXPECT_TRUE (e.userAgent.contains ("AppleWebKit")) << e.userAgent;
}

TEST_F (ScriptErrors, AnUnhandledRejectionNamesTheModuleWhereItFailed)
{
    // A fault inside one of the page's modules, in a promise nobody waits for.
    run ("import('./js/mseg.js').then((m) => m.insertPoint(null, 0.5, 0.5)); true");
    // The import's promise is never awaited, so the TypeError the test expects from insertPoint
    // surfaces only as an unhandled rejection.
    ASSERT_TRUE (pumpUntil ([this] { return find ("Unhandled rejection") != nullptr; }, 10000));
    const auto& e = *find ("Unhandled rejection");
    EXPECT_TRUE (e.message.startsWith ("Unhandled rejection: TypeError: ")) << e.message;
    // The position must name js/mseg.js, the module where the fault happened, not the script that
    // called it.
    EXPECT_TRUE (e.message.contains ("\n  at " + juce::WebBrowserComponent::getResourceProviderRoot() + "js/mseg.js:")) << e.message;
    EXPECT_TRUE (e.stack.contains ("insertPoint")) << e.stack;
    EXPECT_TRUE (e.userAgent.isNotEmpty());
}

// Without a stand-in: the crash reporter of the process uploads the page's error to its service.
TEST (ScriptErrorReport, ReachesTheCrashReportersServiceAsAScriptError)
{
    // The address variable is set only around getInstance. A reporter made earlier in the process
    // keeps its old address, which the check below detects so the test skips instead of failing.
    LoopbackHttpServer service (201);
    setenv ("VARO_CRASH_REPORT_URL", service.getBaseUrl().toRawUTF8(), 1);
    auto& reporter = Varo::CrashReporter::getInstance();
    unsetenv ("VARO_CRASH_REPORT_URL");
    if (reporter.getServerBaseUrl() != service.getBaseUrl())
        GTEST_SKIP() << "the process's reporter was made before this test; run the test on its own, as ctest does";

    // A plain EditorHarness, with no PageSession sink in place, lets the page's error take the
    // plug-in's own reporting path to the service.
    EditorHarness harness;
    harness.openEditor();
    ASSERT_TRUE (harness.waitForPage());
    harness.evaluate (R"js((() => { const s = document.createElement("script");
                                  s.textContent = "throw new Error('test-only failure for the service')";
                                  document.body.append(s); return true; })())js");

    ASSERT_TRUE (pumpUntil ([&] { return ! service.getRequests().empty(); }, 15000)) << "nothing was uploaded";
    // Only the first upload is examined; its body is the JSON report.
    const auto request = service.getRequests().front();
    EXPECT_EQ (request.method, "POST");
    EXPECT_EQ (request.path, "/crash-reports");
    const auto report = juce::JSON::parse (juce::String::fromUTF8 (request.body.data(), (int) request.body.size()));
    EXPECT_EQ (report["exceptionType"].toString(), "JS_ERROR");
    EXPECT_TRUE (report["errorMessage"].toString().startsWith ("Error: test-only failure for the service\n  at juce://"))
        << report["errorMessage"].toString();
    EXPECT_TRUE (report["userAgent"].toString().contains ("AppleWebKit"));
    EXPECT_EQ (report["pluginVersion"].toString(), "0.2.0");
}
} // namespace
