/*
 * Builds the form for a new volume and carries a press of its create button through to the agent.
 * newVolumePage fills one shared Form, ties it to the page's widget and gives the signal handlers
 * weak references to it. Two loads run beside the form: one lowers the size limit, the other adds
 * stores. onCreate reads the rows, checks the name and the encryption consent and sends the
 * request in the background; afterCreate then starts what the protocol and switches ask for and
 * leaves the page. The Storage row and storeIds must change together, because the row's index
 * picks the id.
 */
#include "gui/pages/volumes/newvolume.h"

#include <chrono>
#include <limits>
#include <memory>
#include <utility>

#include "agent/rpc.h"
#include "edition/edition.h"
#include "gui/app/actions.h"
#include "gui/app/app.h"
#include "gui/core/createrequest.h"
#include "gui/core/state.h"
#include "gui/core/usage.h"
#include "gui/core/volumetexts.h"
#include "gui/pages/volumes/resize.h"
#include "gui/toolkit/dialogs.h"
#include "gui/toolkit/widgets.h"

namespace gui {

using nlohmann::json;
using namespace std::chrono_literals;
using agent::asMap;
using agent::num;
using agent::str;

void setCompressionRange(GtkWidget* algoRow, GtkWidget* levelRow) {
  const std::string id = at(kCompressions, static_cast<int>(adw_combo_row_get_selected(ADW_COMBO_ROW(algoRow)))).id;
  auto* level = ADW_SPIN_ROW(levelRow);
  // Range and value stay as they are, so a level of 4 is still 4 when another algorithm is chosen
  // later.
  if (id == "off") {
    gtk_widget_set_sensitive(levelRow, FALSE);
    return;
  }
  // Read before the range changes, because adw_spin_row_set_range pulls the value into the new
  // range. At level 12, deflate's range would leave 9, the test for more than 9 would fail and the
  // level would end at 9 instead of 6.
  const double value = adw_spin_row_get_value(level);
  if (id == "deflate") {
    adw_spin_row_set_range(level, 1, 9);
    if (value > 9) adw_spin_row_set_value(level, 6);
  } else {
    adw_spin_row_set_range(level, 1, 19);
    adw_spin_row_set_value(level, value);
  }
  gtk_widget_set_sensitive(levelRow, TRUE);
}

namespace {

// The form's rows and what its handlers keep, owned by the page's widget
// and reached weakly; widgets by raw pointer, since the page owns them.
struct Form {
  App* app = nullptr;
  Page page;
  // The row pointers have no initial value; buildRows has to set them before anything reads them.
  GtkWidget *name, *size, *capacity;
  GtkWidget *protocol, *smbAccess, *nfsVersion, *nfsSecurity, *chap, *fstype, *mount;
  GtkWidget *encrypt, *history, *cache;
  GtkWidget *storage, *algo, *level, *timing, *retention;
  GtkWidget* create = nullptr;
  // Label of the home store. It must be set before buildRows, which makes it the sole Storage
  // entry; loadStores puts it first again in the longer list.
  std::string homeLabel;
  // Store ids in the order of the Storage row's entries. Index 0 is the home store with id 0, and
  // it is there before loadStores answers.
  std::vector<int64_t> storeIds{0};
  // Set when the user accepts the warning and not reset afterwards, so further tries from this
  // form do not ask again.
  bool encryptionAccepted = false;
};
using FormPtr = std::shared_ptr<Form>;
using FormWeak = std::weak_ptr<Form>;

// With nothing selected GTK answers GTK_INVALID_LIST_POSITION, which this cast turns into -1.
int selected(GtkWidget* combo) { return static_cast<int>(adw_combo_row_get_selected(ADW_COMBO_ROW(combo))); }
bool active(GtkWidget* sw) { return adw_switch_row_get_active(ADW_SWITCH_ROW(sw)) != FALSE; }
int spinValue(GtkWidget* spin) { return static_cast<int>(adw_spin_row_get_value(ADW_SPIN_ROW(spin))); }

// Takes the labels of the first count entries, or of the whole table when it is shorter. The
// upload timing row uses this to offer just the first four profiles.
std::vector<std::string> labelsOf(const auto& table, size_t count) {
  std::vector<std::string> out;
  for (size_t i = 0; i < count && i < table.size(); ++i) out.emplace_back(table[i].label);
  return out;
}

GtkWidget* addGroup(const Page& page, std::string_view title, std::string_view description,
                    const std::vector<GtkWidget*>& rows) {
  GtkWidget* g = group(title, description);
  for (GtkWidget* r : rows) addRow(g, r);
  page.add(g);
  return g;
}

// The chosen value shows whole as the row's subtitle, wrapping where the
// window is narrow; beside the title it would be cut after a few words.
void showWhole(const std::vector<GtkWidget*>& combos) {
  for (GtkWidget* c : combos) {
    // Without an expression the row finds no text for its subtitle. The
    // row takes a reference of its own.
    GtkExpression* text = gtk_property_expression_new(GTK_TYPE_STRING_OBJECT, nullptr, "string");
    adw_combo_row_set_expression(ADW_COMBO_ROW(c), text);
    gtk_expression_unref(text);
    adw_combo_row_set_use_subtitle(ADW_COMBO_ROW(c), TRUE);
    // The row writes its subtitle when the choice changes: the first one
    // is written here.
    auto* item = adw_combo_row_get_selected_item(ADW_COMBO_ROW(c));
    // The selected item is null when the row's model is empty, and the type check is false for
    // null as well.
    if (GTK_IS_STRING_OBJECT(item)) {
      // Escaped because the row reads its subtitle as Pango markup, where a bare & or < would
      // break the text.
      adw_action_row_set_subtitle(ADW_ACTION_ROW(c),
                                  esc(gtk_string_object_get_string(GTK_STRING_OBJECT(item))).c_str());
    }
  }
}

// Hides the rows that do not belong to the chosen protocol. Hidden rows keep their values, so a
// choice is still there when the user comes back to its protocol, and code that reads them has to
// look at the protocol too.
void showProtocolRows(const Form& f) {
  const std::string id = at(kProtocols, selected(f.protocol)).id;
  gtk_widget_set_visible(f.smbAccess, id == "smb");
  gtk_widget_set_visible(f.nfsVersion, id == "nfs");
  gtk_widget_set_visible(f.nfsSecurity, id == "nfs");
  gtk_widget_set_visible(f.chap, id == "iscsi");
  gtk_widget_set_visible(f.fstype, id == "iscsi");
}

// Creates the rows and adds them to the page in four groups. It needs f.page and f.homeLabel, and
// has to run before showProtocolRows, the signal connections and the loads, which all use the
// pointers set here.
void buildRows(Form& f) {
  f.name = entryRow("Name");
  // 65536 is the limit until loadAccount answers with the real one, and it stays if that load
  // fails.
  f.size = spinRow("Size (GiB)", 1, 65536, 1, 10);
  f.capacity = row("Capacity", "…");
  addGroup(f.page, "Volume", {}, {f.name, f.size, f.capacity});

  f.protocol = comboRow("Protocol", labelsOf(kProtocols, kProtocols.size()), 0);
  f.smbAccess = comboRow("SMB access", {"Password (shown after creation)", "Kerberos (your ticket)"}, 0);
  f.nfsVersion = comboRow("NFS version", {"4.1", "4.0", "3"}, 0);
  f.nfsSecurity = comboRow("NFS security", {"sys", "krb5", "krb5i", "krb5p"}, 0);
  f.chap = switchRow("CHAP", "Secret shown after creation", true);
  f.fstype = comboRow("Filesystem on the device",
                      {"ext4", "ext3", "xfs", "none (attach the raw device, format it yourself)"}, 0);
  f.mount = switchRow("Mount on this computer", "Under /mnt/zorva/ followed by the volume name", true);
  addGroup(f.page, "Protocol", "How this computer sees the volume.",
           {f.protocol, f.smbAccess, f.nfsVersion, f.nfsSecurity, f.chap, f.fstype, f.mount});

  f.encrypt = switchRow("Encrypt with a key only you hold",
                        "The vault never sees plaintext. Keep the key: without it the data is unreadable, by anyone.",
                        true);
  f.history = comboRow("History",
                       {"Standard (every second for a day, hourly for a month)", "Long (keeps a year of dailies)",
                        "Minimal (a week)"},
                       0);
  f.cache = spinRow("Local cache (GiB)", 1, 1024, 1, 4);
  addGroup(f.page, "Protection", {}, {f.encrypt, f.history, f.cache});

  f.storage = comboRow("Storage", {f.homeLabel}, 0);
  std::vector<std::string> algos;
  for (const auto& c : kCompressions) algos.emplace_back(c.id);
  f.algo = comboRow("Upload compression", algos, 0);
  // 1 to 19 is the range of the algorithm selected at the start, so setCompressionRange need not
  // run until the choice changes.
  f.level = spinRow("Compression level", 1, 19, 1, kDefaultLevel);
  f.timing = comboRow("Upload timing", labelsOf(kProfiles, 4), 0);
  f.retention = spinRow("Keep daily checkpoints and snapshots (days)", 7, 60, 1, 30);
  addGroup(f.page, "Where the blocks live", "Your own AWS or S3-compatible stores are added under Storage.",
           {f.storage, f.algo, f.level, f.timing, f.retention});
  showWhole({f.protocol, f.smbAccess, f.nfsVersion, f.nfsSecurity, f.fstype, f.history, f.storage, f.algo, f.timing});
}

// The two loads show no spinner: the form is usable before they answer. The
// page's widget owns the form, and done runs only while it lives.
void loadStores(const FormPtr& f) {
  auto conn = f->app->rpc;
  if (!conn) return;
  // The background call captures its own copy of the connection and nothing of the form; the rows
  // are touched only in the second function.
  async(f->page.view, [conn] { return conn->Call("stores.list", json(), 30s); },
        [&form = *f](agent::Result<json> r) {
          // An error or an answer that is not an array, such as an object wrapping the list,
          // leaves the home store as the one choice.
          if (!r || !r->is_array()) return;
          std::vector<std::string> labels{form.homeLabel};
          std::vector<int64_t> ids{0};
          // An entry that is not an object still gets a label and an id. Skipping it in one list
          // alone would shift the other, and the chosen row would then send the id of another
          // store.
          for (const auto& s : *r) {
            labels.push_back(storeLabel(s));
            ids.push_back(num(field(asMap(s), "id")));
          }
          // The pointers are taken after labels has stopped growing, since a reallocation would
          // leave them dangling. gtk_string_list_new expects a null at the end and copies the
          // strings.
          std::vector<const char*> ptrs;
          for (const auto& l : labels) ptrs.push_back(l.c_str());
          ptrs.push_back(nullptr);
          GtkStringList* model = gtk_string_list_new(ptrs.data());
          adw_combo_row_set_model(ADW_COMBO_ROW(form.storage), G_LIST_MODEL(model));
          // The row holds its own reference to the model, so the one from the constructor is given
          // up.
          g_object_unref(model);
          form.storeIds = std::move(ids);
          adw_combo_row_set_selected(ADW_COMBO_ROW(form.storage), 0);
        });
}

void loadAccount(const FormPtr& f) {
  auto conn = f->app->rpc;
  if (!conn) return;
  async(f->page.view, [conn] { return conn->Call("account", json(), 30s); },
        [&form = *f](agent::Result<json> r) {
          // On failure the capacity stays at "…" and the size keeps its wide range, so a volume
          // can still be requested.
          if (!r) return;
          const json account = asMap(*r);
          const int64_t free = freeBytes(account, form.app->st.vols);
          adw_action_row_set_subtitle(ADW_ACTION_ROW(form.capacity),
                                      esc(capacityLine(free, capacityBytes(account))).c_str());
          // Whole GiB: with 40 GiB of capacity and 14.3 used, 25.7 are free and the limit is 25,
          // so a size of 30 becomes 25. With more used than there is capacity the limit is 1,
          // which keeps the range valid.
          const auto limit = static_cast<double>(sizeLimitGiB(free));
          auto* size = ADW_SPIN_ROW(form.size);
          const double value = adw_spin_row_get_value(size);
          adw_spin_row_set_range(size, 1, limit);
          if (value > limit) adw_spin_row_set_value(size, limit);
        });
}

// Leaves the form when it is still the page on show; the user may already
// have gone back, and then another page must not be popped.
void leave(const Form& f) {
  App& app = *f.app;
  if (!app.nav) return;
  // Looked up from the form's own view, so the comparison is with the page that holds this form
  // and not with whichever page is on top.
  GtkWidget* navPage = gtk_widget_get_ancestor(f.page.view, ADW_TYPE_NAVIGATION_PAGE);
  if (navPage && adw_navigation_view_get_visible_page(app.nav) == ADW_NAVIGATION_PAGE(navPage)) {
    adw_navigation_view_pop(app.nav);
  }
}

void afterCreate(const Form& f, int64_t id, const std::string& name, const std::string& protocol) {
  App& app = *f.app;
  app.toastf("Created %s", name.c_str());
  // The protocol has to be checked as well: the CHAP row exists, hidden, for the other protocols
  // too and has a value there.
  if (protocol == "iscsi" && !active(f.chap)) {
    callAndToast(app, "volumes.iscsi.set", json{{"volume_id", id}, {"chap", false}}, 60s,
                 name + ": CHAP off (an open target)");
  }
  app.refreshAll();
  // With the mount switch on, startAndMount covers both the deploy and the mount. Without it an
  // NFS or iSCSI volume still gets its appliance started so that it is served, while an SMB volume
  // gets neither call.
  if (active(f.mount)) {
    startAndMount(app, "appliance.deploy", id, name,
                  mountOptions(protocol, selected(f.smbAccess), selected(f.nfsVersion), selected(f.nfsSecurity),
                               selected(f.fstype)));
  } else if (protocol == "nfs" || protocol == "iscsi") {
    app.toastf("Starting the appliance for %s…", name.c_str());
    // The callback captures the app and not the form, because leave() below may end the page long
    // before a deploy with a limit of 30 minutes answers.
    callAndToast(app, "appliance.deploy", json{{"volume_id", id}}, 1800s,
                 name + " is served: its appliance is running", [&app] { app.refreshAll(); });
  }
  // Popping the page can free the form, so f is not used after this; app is a reference to the App
  // itself and stays usable.
  leave(f);
  app.selectSection("volumes");
}

// Takes the rows as they stand, with the name untrimmed and the choices as indexes. storeIds is
// copied along with the storage index, so that the index is resolved against the list it was
// chosen from.
NewVolumeInput readInput(const Form& f) {
  NewVolumeInput in;
  in.name = gtk_editable_get_text(GTK_EDITABLE(f.name));
  in.sizeGiB = spinValue(f.size);
  in.protocol = selected(f.protocol);
  in.retentionDays = spinValue(f.retention);
  in.encrypt = active(f.encrypt);
  in.storage = selected(f.storage);
  in.storeIds = f.storeIds;
  in.compression = selected(f.algo);
  in.level = spinValue(f.level);
  in.timing = selected(f.timing);
  return in;
}

void askEncryption(const FormPtr& f, const std::string& name) {
  confirm(f->app->win, "Encrypt " + name + " with a key only you hold?",
          "The key file is created on this computer when the volume first starts (~/" + edition::ConfigDirName() +
              "/zorva-" + name + ".key). Lumvane never sees it. If the file is lost, nobody can read the data -- "
              "back it up.",
          "I understand, encrypt it", false, [weak = FormWeak(f)] {
            auto held = weak.lock();
            if (!held) return;  // the user left the form
            // The flag has to be set before the button is activated: the press leads back into
            // onCreate, which would otherwise open this dialog again.
            held->encryptionAccepted = true;
            gtk_widget_activate(held->create);
          });
}

// Runs on each press of the button, and again after the encryption warning is accepted. Nothing is
// sent until the name and the consent are settled.
void onCreate(const FormPtr& f) {
  const NewVolumeInput in = readInput(*f);
  const std::string name = trimSpace(in.name);
  // Comes before the encryption question, because that dialog puts the name into its heading and
  // into the path of the key file.
  if (name.empty()) {
    f->page.showError(std::string("give the volume a name"));
    return;
  }
  if (in.encrypt && !f->encryptionAccepted) {
    askEncryption(f, name);
    return;
  }
  const json req = createRequest(in);
  const std::string protocol = at(kProtocols, in.protocol).id;
  auto conn = f->app->rpc;
  // Checked before the button is disabled; returning after that would leave it disabled with no
  // answer to enable it again.
  if (!conn) return;
  gtk_widget_set_sensitive(f->create, FALSE);
  f->page.showError(std::nullopt);
  load(
      f,
      [conn, req]() -> agent::Result<json> {
        // No answer from the check is no reason to refuse: only a refusal is.
        if (auto hw = conn->Call("hw.status", json{{"need_bytes", req["size_bytes"]}}, 30s)) {
          if (auto why = capacityRefusal(*hw)) return agent::Error(*why);
        }
        return conn->Call("volumes.create", req, 300s);
      },
      [name, protocol](Form& form, agent::Result<json> r) {
        // Done for both outcomes, so that after an error the user can correct the form, which
        // stays filled, and press again.
        gtk_widget_set_sensitive(form.create, TRUE);
        if (!r) {
          form.page.showError(r.error());
          return;
        }
        afterCreate(form, num(field(asMap(*r), "id")), name, protocol);
      });
}

}  // namespace

GtkWidget* newVolumePage(App& app) {
  auto f = std::make_shared<Form>();
  f->app = &app;
  f->page = newPage("New volume");
  f->homeLabel = homeStore(app.st);
  f->page.add(h1("New volume"));
  f->page.add(app.note("It is in Files as soon as it is created and mounted."));
  buildRows(*f);
  showProtocolRows(*f);
  // From here on the page's widget owns the form. The handlers capture the weak pointer because a
  // shared one, stored in a widget of the same page, would keep the form alive through its own
  // handlers.
  const FormWeak weak = own(f->page.view, f);
  connect(f->protocol, "notify::selected", [weak] {
    if (auto held = weak.lock()) showProtocolRows(*held);
  });
  connect(f->algo, "notify::selected", [weak] {
    if (auto held = weak.lock()) setCompressionRange(held->algo, held->level);
  });

  GtkWidget* cancel = secondaryButton("Cancel", [weak] {
    if (auto held = weak.lock()) leave(*held);
  });
  tall(cancel);
  f->create = accentButton("Create volume");
  tall(f->create);
  connect(f->create, "clicked", [weak] {
    if (auto held = weak.lock()) onCreate(held);
  });
  f->page.add(hrow({spacer(), cancel, f->create}));

  // The loads come last, as their answers write to the rows built above.
  loadStores(f);
  loadAccount(f);
  return f->page.view;
}

void openNewVolume(App& app) { app.push(newVolumePage(app), "New volume"); }

}  // namespace gui
