// The Lintrel application with its main window on a device-less GUI, for the
// tests of documents, tabs and commands: the settings live in a temporary
// folder, the actions and menus are registered as at start-up, and helpers
// answer the modal boxes and dialogs the commands open. A loopback peer can
// stand in for the game.
#pragma once

// gtest first: the X11 headers behind the application define names it uses.
#include <gtest/gtest.h>

#include "Gui/BoxLayout.h"
#include "Gui/Button.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "Gui/ComboBox.h"
#include "Gui/Dialog.h"
#include "Gui/Edit.h"
#include "Gui/FileDialog.h"
#include "Gui/GuiContext.h"
#include "Gui/Label.h"
#include "Gui/MenuBar.h"
#include "Gui/MessageBox.h"
#include "Lintrel/LintrelApp.h"
#include "Lintrel/LintrelConfig.h"
#include "Platform/Net.h"
#include "Platform/Socket.h"
#include "Render/CommandBuffer.h"
#include "tests/Gui/GuiTestDevice.h"
#include "tests/Support/TempFolder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <vector>

class LintrelWindowTest : public ::testing::Test {
protected:
    void Start(bool viewer)
    {
        Array<String> args;
        if (viewer)
            args.Add(String::StringFromCStr("-view"));
        app = new LintrelApp(args);
        app->AddRef();
        SetConfigFolder(folder.FolderString());
        cv_tab_filter.value = String();
        cv_tab_size.value = 4;
        cv_indent_mode.value = String::StringFromCStr("tabs");
        cv_show_whitespace.value = 0;
        cv_show_toolbar.value = 1;
        cv_resolution_scale_percent.value = 100;
        cv_resolution_scale_sharpen.value = 0;
        cb = new CommandBuffer();
        cb->SetDevice(&device, false);
        RefPtr<GuiContext> context = new GuiContext(false);
        context->Init(cb.Get(), nullptr, nullptr);
        context->softwareCursor = false;
        context->SetSize(1000, 700);
        app->gui = context.Get();
        app->gui->AddRef();
        // The widget tree alone: no start-up tabs and no connection thread.
        app->BuildMainLayout(1000, 700);
        app->mainLayout->Layout();
        if (!app->gui->GetRoot()->FindAction(S("Open")))
            app->RegisterActions();
        if (app->menuBar->menus.Count() == 0)
            app->BuildMenuBar(app->menuBar);
    }
    void TearDown() override
    {
        if (peer)
            delete peer;
        if (netStarted)
            Net::Shutdown();
        if (app) {
            app->DrainMainThreadQueue();
            app->Release();
        }
        cb = nullptr;
    }

    static String S(const char* text) { return String::StringFromCStr(text); }
    static String S(const std::string& text) { return String::StringFromCStr(text.c_str()); }

    // The application's link connected to a loopback peer (this->peer); the
    // link counts as up.
    bool ConnectLink()
    {
        if (!netStarted)
            Net::Init();
        netStarted = true;
        Socket listener(true);
        if (!listener.Bind(S("127.0.0.1"), 0) || !listener.Listen())
            return false;
        sockaddr_in address = {};
        socklen_t size = sizeof address;
        if (getsockname((int)listener.handle, (sockaddr*)&address, &size) != 0)
            return false;
        Socket* client = new Socket(true);
        app->link.socket = client;
        if (!client->Connect(S("127.0.0.1"), ntohs(address.sin_port)))
            return false;
        peer = listener.Accept();
        app->link.disconnected = 0;
        return peer != nullptr;
    }
    // The next message the peer received, after sending a marker through
    // the link so that "nothing sent" shows as the marker itself.
    std::vector<std::string> ReceivedUntilMarker()
    {
        app->link.Send("marker");
        std::vector<std::string> got;
        String message;
        while (peer->ReceiveMessage(message) && !message.EqualsCStr("marker"))
            got.push_back(message.CStr());
        return got;
    }

    std::vector<std::string> Paths()
    {
        std::vector<std::string> paths;
        for (int32_t i = 0; i < app->documents.Count(); i++)
            paths.push_back(app->documents[i]->GetPath().CStr());
        return paths;
    }
    std::string Caption(CodeEdit* document) { return app->GetTabButton(document)->text.CStr(); }

    // The modal box on top, or null.
    Widget* TopModal() const { return ModalCount() > 0 ? app->gui->modalStack.Last().Get() : nullptr; }
    MessageBox* TopBox() const { return dynamic_cast<MessageBox*>(TopModal()); }
    FileDialog* TopFileDialog() const { return dynamic_cast<FileDialog*>(TopModal()); }
    int32_t ModalCount() const { return app->gui->modalStack.Count(); }
    static std::string Title(Dialog* dialog) { return dialog->titleBar->title.CStr(); }
    // Presses the button of the top box with this caption; false without one.
    bool Answer(const char* caption)
    {
        MessageBox* box = TopBox();
        if (!box)
            return false;
        for (int32_t i = 0; i < box->buttonRow->GetChildCount(); i++) {
            Button* button = dynamic_cast<Button*>(box->buttonRow->GetChild(i));
            if (button && button->text.EqualsCStr(caption)) {
                box->OnButtonClicked(button);
                app->DrainMainThreadQueue();
                return true;
            }
        }
        return false;
    }
    // The top box's text, then the box closed with Ok; "" without a box.
    std::string TakeError()
    {
        MessageBox* box = TopBox();
        if (!box)
            return "";
        std::string text = box->textLabel->text.CStr();
        Answer("Ok");
        return text;
    }
    // Chooses a file in the top file dialog; false without one.
    bool ChooseFile(const std::string& path)
    {
        FileDialog* dialog = TopFileDialog();
        if (!dialog)
            return false;
        dialog->selection.Clear();
        dialog->selection.Add(S(path));
        dialog->Accept();
        app->DrainMainThreadQueue();
        return true;
    }
    void Type(CodeEdit* document, const char* text)
    {
        document->Paste(S(text));
    }

    TempFolder folder;
    GuiTestDevice device;
    RefPtr<CommandBuffer> cb;
    LintrelApp* app = nullptr;
    Socket* peer = nullptr;
    bool netStarted = false;
};
