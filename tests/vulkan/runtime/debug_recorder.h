// Recording debug-utils messengers and debug-report callbacks: each keeps a copy of every call
// it receives.
#pragma once

#include <string>
#include <vector>

#include "runtime_fixture.h"

// Holds copies in place of the callback's pointers, which need not stay valid once the callback
// has returned.
struct recorded_object {
   VkObjectType type;
   uint64_t handle;
   std::string name; // "(null)" for no name
};

// Used for queue labels and command buffer labels alike; a missing name is stored as "(null)".
struct recorded_label {
   std::string name;
   float color[4];
};

// One call of a messenger. severity is the single bit of that message, while types is a mask that
// can have several bits set.
struct recorded_message {
   VkDebugUtilsMessageSeverityFlagBitsEXT severity;
   VkDebugUtilsMessageTypeFlagsEXT types;
   std::string id_name;
   int32_t id_number;
   std::string text;
   std::vector<recorded_object> objects;
   std::vector<recorded_label> queue_labels, cmd_labels;
};

// One call of a debug-report callback, with the object kept as the raw 64-bit value it was
// reported with.
struct recorded_report {
   VkDebugReportFlagsEXT flags;
   VkDebugReportObjectTypeEXT object_type;
   uint64_t object;
   size_t location;
   int32_t code;
   std::string prefix, text;
};

// Calls of several recorders in one order, each tagged with the recorder's name.
struct call_order {
   // A recorder that is called twice appears twice, so the list shows both the order and the
   // number of calls.
   std::vector<std::string> names;
};

// Messengers keep the address of this object as their user data, so it must neither move nor be
// destroyed while one of them can still call it.
struct messenger_recorder {
   std::string tag;
   // Null when the test does not care about the order between recorders; the callback then records
   // just the message.
   call_order *order = nullptr;
   std::vector<recorded_message> messages;

   // With a count of 0 the array is not read, so l may be null.
   static std::vector<recorded_label> labels(uint32_t count, const VkDebugUtilsLabelEXT *l)
   {
      std::vector<recorded_label> out;
      for (uint32_t i = 0; i < count; i++) {
         recorded_label r;
         r.name = l[i].pLabelName ? l[i].pLabelName : "(null)";
         for (int c = 0; c < 4; c++)
            r.color[c] = l[i].color[c];
         out.push_back(r);
      }
      return out;
   }

   // Static, because Vulkan takes a plain function pointer; the recorder comes back through user.
   static VkBool32 VKAPI_PTR callback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                      VkDebugUtilsMessageTypeFlagsEXT types,
                                      const VkDebugUtilsMessengerCallbackDataEXT *data, void *user)
   {
      auto *self = (messenger_recorder *)user;
      recorded_message m;
      m.severity = severity;
      m.types = types;
      // A null pointer becomes the text "(null)", which keeps it distinct from an empty string and
      // avoids building a std::string from null.
      m.id_name = data->pMessageIdName ? data->pMessageIdName : "(null)";
      m.id_number = data->messageIdNumber;
      m.text = data->pMessage ? data->pMessage : "(null)";
      for (uint32_t i = 0; i < data->objectCount; i++) {
         const VkDebugUtilsObjectNameInfoEXT &o = data->pObjects[i];
         m.objects.push_back({o.objectType, o.objectHandle, o.pObjectName ? o.pObjectName : "(null)"});
      }
      m.queue_labels = labels(data->queueLabelCount, data->pQueueLabels);
      m.cmd_labels = labels(data->cmdBufLabelCount, data->pCmdBufLabels);
      self->messages.push_back(m);
      // The shared order is extended after the message is stored, so a tag in the list has its
      // message in the recorder already.
      if (self->order)
         self->order->names.push_back(self->tag);
      return VK_TRUE; // ignored by the runtime
   }

   // Ties the info to this recorder through pUserData. It has no pNext; a test that chains it into
   // an instance create info can set that itself.
   VkDebugUtilsMessengerCreateInfoEXT create_info(VkDebugUtilsMessageSeverityFlagsEXT severity,
                                                  VkDebugUtilsMessageTypeFlagsEXT types)
   {
      VkDebugUtilsMessengerCreateInfoEXT info = {};
      info.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
      info.messageSeverity = severity;
      info.messageType = types;
      info.pfnUserCallback = callback;
      info.pUserData = this;
      return info;
   }
};

// The counterpart of messenger_recorder for debug reports, with the same lifetime rule: its
// address is the callback's user data.
struct report_recorder {
   std::string tag;
   call_order *order = nullptr;
   std::vector<recorded_report> reports;

   static VkBool32 VKAPI_PTR callback(VkDebugReportFlagsEXT flags,
                                      VkDebugReportObjectTypeEXT object_type, uint64_t object,
                                      size_t location, int32_t code, const char *prefix,
                                      const char *text, void *user)
   {
      auto *self = (report_recorder *)user;
      // Both strings may be null and are stored as "(null)" then, as in messenger_recorder.
      self->reports.push_back({flags, object_type, object, location, code,
                               prefix ? prefix : "(null)", text ? text : "(null)"});
      if (self->order)
         self->order->names.push_back(self->tag);
      return VK_FALSE;
   }

   // flags selects the kinds of report that reach this recorder.
   VkDebugReportCallbackCreateInfoEXT create_info(VkDebugReportFlagsEXT flags)
   {
      VkDebugReportCallbackCreateInfoEXT info = {};
      info.sType = VK_STRUCTURE_TYPE_DEBUG_REPORT_CALLBACK_CREATE_INFO_EXT;
      info.flags = flags;
      info.pfnCallback = callback;
      info.pUserData = this;
      return info;
   }
};

// Installs a persistent messenger on the instance for the life of the object.
struct scoped_messenger {
   // Kept because the destructor needs the instance as well as the handle.
   VkInstance instance;
   VkDebugUtilsMessengerEXT handle = VK_NULL_HANDLE;
   scoped_messenger(vk_instance_obj *inst, messenger_recorder *rec,
                    VkDebugUtilsMessageSeverityFlagsEXT severity = 0x1111,
                    VkDebugUtilsMessageTypeFlagsEXT types = 0x7)
      : instance((VkInstance)inst)
   {
      // A local is enough, since the info is needed only during the create call; the recorder it
      // points to has to live on.
      const auto info = rec->create_info(severity, types);
      vk_generic_CreateDebugUtilsMessengerEXT(instance, &info, nullptr, &handle);
   }
   // Runs while the instance still exists if this object is declared after the instance or
   // destroyed earlier by hand.
   ~scoped_messenger() { vk_generic_DestroyDebugUtilsMessengerEXT(instance, handle, nullptr); }
};

// Does for report_recorder what scoped_messenger does for messenger_recorder; the recorder and the
// instance both have to outlive it.
struct scoped_report_callback {
   VkInstance instance;
   VkDebugReportCallbackEXT handle = VK_NULL_HANDLE;
   scoped_report_callback(vk_instance_obj *inst, report_recorder *rec,
                          VkDebugReportFlagsEXT flags = 0x1F)
      : instance((VkInstance)inst)
   {
      const auto info = rec->create_info(flags);
      vk_generic_CreateDebugReportCallbackEXT(instance, &info, nullptr, &handle);
   }
   ~scoped_report_callback()
   {
      vk_generic_DestroyDebugReportCallbackEXT(instance, handle, nullptr);
   }
};

// A messenger chained into the instance create info, as instance setup leaves it.
struct creation_messenger {
   vk_debug_utils_messenger_obj m = {};
   creation_messenger(vk_instance_obj *inst, messenger_recorder *rec,
                      VkDebugUtilsMessageSeverityFlagsEXT severity = 0x1111,
                      VkDebugUtilsMessageTypeFlagsEXT types = 0x7)
   {
      // Sets up the base and fills the fields by hand, without the create command, since this
      // messenger belongs to the creation list and not to those a client made.
      vk_obj_base_setup_instance(inst, &m.base, VK_OBJECT_TYPE_DEBUG_UTILS_MESSENGER_EXT);
      m.alloc = inst->alloc;
      m.severity = severity;
      m.types = types;
      m.callback = messenger_recorder::callback;
      m.user_data = rec;
      // Links last, when the fields are complete. The list now points into this object, so it must
      // stay at its address until the destructor unlinks it.
      vk_list_append(&inst->creation_messengers, &m.link);
   }
   ~creation_messenger()
   {
      // Unlinks before the teardown, so the instance's list never holds a dead entry.
      vk_list_remove(&m.link);
      vk_obj_base_teardown(&m.base);
   }
};
