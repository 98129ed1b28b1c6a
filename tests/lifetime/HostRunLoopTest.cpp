// The plug-in as a VST3 host sees it through the host's run loop. JUCE's VST3 wrapper registers the
// plug-in's descriptors (its message queue) with the run loop the host gives it, and the host calls
// the plug-in back whenever one is readable, that is whenever the plug-in has posted a message.
// Stock JUCE hosts (and validators built on them) crash when they delete the last instance in a
// round of their loop in which such a descriptor is readable. So an instance that is only made, asked
// about (or prepared) and deleted, as scans and validators do, must post nothing meanwhile, however
// slowly it is made.
//
// This host is written against the VST3 interfaces alone, so that what it records is what the
// plug-in asked of the host, not what one host's run loop does with it.
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace Steinberg;

const std::string bundlePath { VARO_BUNDLE_PATH };

std::string moduleFileOf (const std::string& bundle)
{
    const auto slash = bundle.find_last_of ('/');
    auto name = bundle.substr (slash == std::string::npos ? 0 : slash + 1);
    name = name.substr (0, name.size() - std::strlen (".vst3"));
    return bundle + "/Contents/x86_64-linux/" + name + ".so";
}

bool sameIid (const TUID a, const TUID b) { return FUnknownPrivate::iidEqual (a, b); }

/** The host's side: its application interface and its run loop. The run loop records the descriptors
    the plug-in registers; a round of the loop polls them and calls the plug-in back for the readable
    ones, as a host's message thread does. The object lives on the test's stack: counting references
    is all it does with them. */
class RecordingHost final : public Vst::IHostApplication,
                            public Linux::IRunLoop
{
public:
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (sameIid (iid, FUnknown_iid) || sameIid (iid, Vst::IHostApplication_iid))
            *obj = static_cast<Vst::IHostApplication*> (this);
        else if (sameIid (iid, Linux::IRunLoop_iid))
            *obj = static_cast<Linux::IRunLoop*> (this);
        else
        {
            *obj = nullptr;
            return kNoInterface;
        }

        addRef();
        return kResultOk;
    }

    uint32 PLUGIN_API addRef() override { return (uint32) ++references; }
    uint32 PLUGIN_API release() override { return (uint32) --references; }

    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        const char16_t text[] = u"Run loop test";
        std::memcpy (name, text, sizeof text);
        return kResultOk;
    }

    tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kResultFalse;
    }

    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        if (handler == nullptr)
            return kInvalidArgument;

        registrations.push_back ({ handler, fd });
        return kResultTrue;
    }

    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
    {
        registrations.erase (std::remove_if (registrations.begin(), registrations.end(),
                                             [handler] (const Registration& r) { return r.handler == handler; }),
                             registrations.end());
        return kResultTrue;
    }

    // JUCE's wrapper asks for no timers of the host; one that did would be called by nobody here.
    tresult PLUGIN_API registerTimer (Linux::ITimerHandler*, Linux::TimerInterval) override { return kResultTrue; }
    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler*) override { return kResultTrue; }

    size_t numRegistered() const { return registrations.size(); }

    /** The registered descriptors that are readable this instant (nobody is called). */
    std::vector<int> readableNow() const
    {
        std::vector<pollfd> fds;
        for (const auto& r : registrations)
            fds.push_back ({ r.fd, POLLIN, 0 });

        std::vector<int> readable;
        if (! fds.empty() && ::poll (fds.data(), (nfds_t) fds.size(), 0) > 0)
            for (const auto& p : fds)
                if ((p.revents & POLLIN) != 0)
                    readable.push_back (p.fd);
        return readable;
    }

    /** Runs the host's loop for a while, calling the plug-in back as messages arrive; returns the
        number of rounds in which one of its descriptors was readable. */
    int serviceFor (int milliseconds)
    {
        int rounds = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);

        while (std::chrono::steady_clock::now() < end)
        {
            const auto readable = readableNow();

            if (readable.empty())
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
                continue;
            }

            ++rounds;

            // A callback may unregister handlers: each is looked up again before it is called.
            for (const auto fd : readable)
            {
                std::vector<Linux::IEventHandler*> handlers;
                for (const auto& r : registrations)
                    if (r.fd == fd)
                        handlers.push_back (r.handler);

                for (auto* h : handlers)
                    if (isRegistered (h, fd))
                        h->onFDIsSet (fd);
            }
        }

        return rounds;
    }

private:
    struct Registration
    {
        Linux::IEventHandler* handler;
        int fd;
    };

    bool isRegistered (Linux::IEventHandler* handler, int fd) const
    {
        return std::any_of (registrations.begin(), registrations.end(),
                            [&] (const Registration& r) { return r.handler == handler && r.fd == fd; });
    }

    std::vector<Registration> registrations;
    int references = 1;
};

/** A growable memory stream for the component's state, as hosts pass one to getState. */
class MemoryStream final : public IBStream
{
public:
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (sameIid (iid, FUnknown_iid) || sameIid (iid, IBStream_iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto n = (int32) std::min<size_t> ((size_t) std::max (0, numBytes), bytes.size() - position);
        std::memcpy (buffer, bytes.data() + position, (size_t) n);
        position += (size_t) n;
        if (numBytesRead != nullptr)
            *numBytesRead = n;
        return kResultOk;
    }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return kInvalidArgument;
        bytes.resize (std::max (bytes.size(), position + (size_t) numBytes));
        std::memcpy (bytes.data() + position, buffer, (size_t) numBytes);
        position += (size_t) numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }

    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        const auto base = mode == kIBSeekCur ? (int64) position : mode == kIBSeekEnd ? (int64) bytes.size() : 0;
        position = (size_t) std::clamp<int64> (base + pos, 0, (int64) bytes.size());
        if (result != nullptr)
            *result = (int64) position;
        return kResultOk;
    }

    tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos != nullptr)
            *pos = (int64) position;
        return kResultOk;
    }

    size_t size() const { return bytes.size(); }

private:
    std::vector<char> bytes;
    size_t position = 0;
};

template <typename Interface>
Interface* queryFrom (FUnknown* object, const TUID iid)
{
    void* result = nullptr;
    if (object == nullptr || object->queryInterface (iid, &result) != kResultOk)
        return nullptr;
    return static_cast<Interface*> (result);
}

/** The bundle's module, entered once for the test (JUCE keeps its module loaded in any case), its
    factory given this host as its context until the test ends. */
class Module
{
public:
    explicit Module (RecordingHost& host)
    {
        handle = dlopen (moduleFileOf (bundlePath).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;

        if (auto entry = reinterpret_cast<bool (*) (void*)> (dlsym (handle, "ModuleEntry")))
            entered = entry (handle);

        if (auto get = reinterpret_cast<IPluginFactory* (*)()> (dlsym (handle, "GetPluginFactory")))
            factory = get();

        factory3 = queryFrom<IPluginFactory3> (factory, IPluginFactory3_iid);
        if (factory3 != nullptr)
            factory3->setHostContext (static_cast<Vst::IHostApplication*> (&host));
    }

    ~Module()
    {
        // The factory outlives the test when another host in the process holds it too: it must not
        // keep this host, which ends with the test.
        if (factory3 != nullptr)
        {
            factory3->setHostContext (nullptr);
            factory3->release();
        }
        if (factory != nullptr)
            factory->release();
        if (entered)
            if (auto exit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit")))
                exit();
    }

    /** The class id of the first class of this category. */
    bool findClass (const char* category, TUID cid) const
    {
        for (int32 i = 0; factory != nullptr && i < factory->countClasses(); ++i)
        {
            PClassInfo info;
            if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, category) == 0)
            {
                std::memcpy (cid, info.cid, sizeof (TUID));
                return true;
            }
        }
        return false;
    }

    void* handle = nullptr;
    bool entered = false;
    IPluginFactory* factory = nullptr;
    IPluginFactory3* factory3 = nullptr;
};

/** One instance made the way JUCE's host makes one: the component, its controller, the two
    connected, the controller told the component's state. Deleted the same way. */
class Instance
{
public:
    Instance (Module& module, RecordingHost& host)
    {
        TUID componentCid;
        if (! module.findClass (kVstAudioEffectClass, componentCid))
            return;

        void* object = nullptr;
        if (module.factory->createInstance (componentCid, Vst::IComponent_iid, &object) != kResultOk)
            return;
        component = static_cast<Vst::IComponent*> (object);
        component->initialize (static_cast<Vst::IHostApplication*> (&host));

        TUID controllerCid;
        if (component->getControllerClassId (controllerCid) == kResultOk
            && module.factory->createInstance (controllerCid, Vst::IEditController_iid, &object) == kResultOk)
        {
            controller = static_cast<Vst::IEditController*> (object);
            controller->initialize (static_cast<Vst::IHostApplication*> (&host));
        }

        componentPoint = queryFrom<Vst::IConnectionPoint> (component, Vst::IConnectionPoint_iid);
        controllerPoint = queryFrom<Vst::IConnectionPoint> (controller, Vst::IConnectionPoint_iid);
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->connect (controllerPoint);
            controllerPoint->connect (componentPoint);
        }

        processor = queryFrom<Vst::IAudioProcessor> (component, Vst::IAudioProcessor_iid);

        if (controller != nullptr)
        {
            MemoryStream state;
            component->getState (&state);
            state.seek (0, IBStream::kIBSeekSet, nullptr);
            controller->setComponentState (&state);
        }
    }

    ~Instance()
    {
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->disconnect (controllerPoint);
            controllerPoint->disconnect (componentPoint);
        }
        for (auto* point : { componentPoint, controllerPoint })
            if (point != nullptr)
                point->release();
        if (processor != nullptr)
            processor->release();
        if (controller != nullptr)
        {
            controller->terminate();
            controller->release();
        }
        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
    }

    bool isValid() const { return component != nullptr && controller != nullptr && processor != nullptr; }

    /** What a host does before playing: set up and activate (the plug-in prepares). */
    void activate()
    {
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, 48000.0 };
        processor->setupProcessing (setup);
        component->setActive (true);
        processor->setProcessing (true);
    }

    /** Blocks of noise through the plug-in, as the host's audio thread sends them. */
    void process (int numBlocks)
    {
        std::vector<std::vector<float>> channels (6, std::vector<float> (blockSize));
        std::vector<Vst::Sample32*> pointers;
        for (auto& c : channels)
            pointers.push_back (c.data());

        Vst::AudioBusBuffers inputs[2], outputs[1];
        inputs[0].numChannels = 2;
        inputs[0].channelBuffers32 = pointers.data();
        inputs[1].numChannels = 2;
        inputs[1].channelBuffers32 = pointers.data() + 2;
        outputs[0].numChannels = 2;
        outputs[0].channelBuffers32 = pointers.data() + 4;

        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = blockSize;
        data.numInputs = 2;
        data.numOutputs = 1;
        data.inputs = inputs;
        data.outputs = outputs;

        unsigned seed = 1;
        for (int block = 0; block < numBlocks; ++block)
        {
            for (auto& c : channels)
                for (auto& sample : c)
                    sample = (float) ((seed = seed * 1664525u + 1013904223u) >> 8) / (float) (1u << 24) * 0.5f - 0.25f;
            processor->process (data);
        }
    }

    /** What a host does when it stops using the instance (and before deleting it). */
    void deactivate()
    {
        processor->setProcessing (false);
        component->setActive (false);
    }

private:
    static constexpr int blockSize = 512;
    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
};

struct LifeCase
{
    const char* name;
    bool activated;     // set up and activated (prepared) right after it is made
    int standingMs;     // how long the host's loop runs before the host deletes it
};

void PrintTo (const LifeCase& c, std::ostream* os) { *os << c.name; }

class HostRunLoop : public ::testing::TestWithParam<LifeCase>
{
protected:
    RecordingHost host;
    Module module { host };
};

// A scan or a validator's "open" makes an instance, asks about it and deletes it; a validator's last
// test prepares the instance and deletes it shortly after. However long the making takes (a first
// instance in a process is slow: transform plans, crash reporter, presets), none of the plug-in's
// descriptors becomes readable meanwhile, so no round of the host's loop can find one ready as the
// host deletes the instance. Twice: the first instance of a process and a later one.
TEST_P (HostRunLoop, NothingIsPostedBetweenMakingAndDeleting)
{
    const auto& c = GetParam();
    ASSERT_NE (module.factory, nullptr) << "cannot load " << moduleFileOf (bundlePath);

    for (int i = 0; i < 2; ++i)
    {
        {
            Instance instance (module, host);
            ASSERT_TRUE (instance.isValid());
            ASSERT_GT (host.numRegistered(), 0u) << "the plug-in registered no descriptor with the host's run loop";
            EXPECT_TRUE (host.readableNow().empty()) << "instance " << i << ": a message was posted while it was made";

            if (c.activated)
                instance.activate();

            EXPECT_EQ (host.serviceFor (c.standingMs), 0) << "instance " << i << ": messages were posted while it stood";
            EXPECT_TRUE (host.readableNow().empty()) << "instance " << i << ": a message is pending as it is deleted";
        }

        EXPECT_EQ (host.numRegistered(), 0u) << "descriptors left registered after the last instance";
    }
}

INSTANTIATE_TEST_SUITE_P (Lifetime, HostRunLoop,
                          ::testing::Values (LifeCase { "MadeAskedAboutAndDeleted", false, 700 },
                                             LifeCase { "MadeActivatedAndDeleted", true, 150 }),
                          [] (const ::testing::TestParamInfo<LifeCase>& info) { return std::string (info.param.name); });

// The control: once the host uses the instance, its parameter state's timer runs and this host's
// loop delivers what it posts (the zeros above are not for want of a working run loop).
TEST (HostRunLoopControl, AnInstanceInUseIsCalledBack)
{
    RecordingHost host;
    Module module { host };
    ASSERT_NE (module.factory, nullptr) << "cannot load " << moduleFileOf (bundlePath);

    Instance instance (module, host);
    ASSERT_TRUE (instance.isValid());

    instance.activate();
    instance.process (40);
    EXPECT_GT (host.serviceFor (1000), 0);
    instance.deactivate();
}
} // namespace
