// vk_list_link: an intrusive doubly linked list. A list is a head link whose next is the first
// element and whose prev is the last; an empty list's head points at itself both ways. Elements
// are appended at the tail and walked head to tail, so a walk sees them in insertion order.
#pragma once

#include <cstddef>

struct vk_list_link {
   vk_list_link *prev;
   vk_list_link *next;
};

inline void vk_list_init(vk_list_link *head)
{
   head->prev = head;
   head->next = head;
}

inline bool vk_list_is_empty(const vk_list_link *head)
{
   return head->next == head;
}

inline void vk_list_append(vk_list_link *head, vk_list_link *link)
{
   link->prev = head->prev;
   link->next = head;
   head->prev->next = link;
   head->prev = link;
}

inline void vk_list_remove(vk_list_link *link)
{
   link->prev->next = link->next;
   link->next->prev = link->prev;
   link->prev = nullptr;
   link->next = nullptr;
}

// The record of type T whose member `member` is the link.
#define vk_list_entry(link, T, member) ((T *)((char *)(link) - offsetof(T, member)))

// Walks the records of a list head to tail. The body must not unlink the current record; use
// vk_list_foreach_safe for that.
#define vk_list_foreach(head, T, member, var)                                                  \
   for (T *var = vk_list_entry((head)->next, T, member); &var->member != (head);              \
        var = vk_list_entry(var->member.next, T, member))

#define vk_list_foreach_safe(head, T, member, var)                                             \
   for (T *var = vk_list_entry((head)->next, T, member),                                       \
          *var##_next = vk_list_entry(var->member.next, T, member);                            \
        &var->member != (head);                                                                \
        var = var##_next, var##_next = vk_list_entry(var->member.next, T, member))
