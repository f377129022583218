// The baseline: the least a GTK + WebKitGTK program does to show one page over https. It trusts
// the same test certificate authority the same way the shell's test builds do.
//   minimal URL CA_FILE
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static GTlsDatabase* test_ca;

static gboolean on_tls_error(WebKitWebView* view, gchar* uri, GTlsCertificate* certificate,
                             GTlsCertificateFlags errors, gpointer data) {
  (void)errors;
  (void)data;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, NULL);
  if (!parsed || !test_ca) return FALSE;
  GSocketConnectable* identity = g_network_address_new(g_uri_get_host(parsed), (guint16)g_uri_get_port(parsed));
  GTlsCertificateFlags flags = g_tls_database_verify_chain(test_ca, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER,
                                                           identity, NULL, G_TLS_DATABASE_VERIFY_NONE, NULL, NULL);
  g_object_unref(identity);
  if (flags == 0) {
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view), certificate,
                                                      g_uri_get_host(parsed));
    webkit_web_view_load_uri(view, uri);
  }
  g_uri_unref(parsed);
  return flags == 0;
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  gtk_init(&argc, &argv);
  test_ca = g_tls_file_database_new(argv[2], NULL);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_error), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_window_maximize(GTK_WINDOW(window));
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
